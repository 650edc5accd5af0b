#pragma once

#include <microhttpd.h>

#include <string>

// libmicrohttpd alone, with the threading model of qel's HTTP server (one
// internal epoll thread), answering every request with one prepared answer:
// the reference the service's HTTP figures are compared with.
class BareMhdServer {
public:
    // Port 0: one the system chooses. A chunked answer goes in the chunked
    // coding, as the service sends its JSON.
    BareMhdServer(const std::string& body, const char* serverName, bool chunked, unsigned int port = 0)
        : fBody(body)
    {
        fResponse =
            MHD_create_response_from_buffer(fBody.size(), const_cast<char*>(fBody.data()), MHD_RESPMEM_PERSISTENT);
        MHD_add_response_header(fResponse, "Server", serverName);
        if (chunked)
            MHD_add_response_header(fResponse, "Transfer-Encoding", "chunked");
        MHD_add_response_header(fResponse, "Content-Type", "application/json");
        fDaemon = MHD_start_daemon(MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_ITC | MHD_USE_SUPPRESS_DATE_NO_CLOCK,
                                   static_cast<uint16_t>(port), nullptr, nullptr, &BareMhdServer::answer, fResponse,
                                   MHD_OPTION_END);
    }
    ~BareMhdServer()
    {
        if (fDaemon)
            MHD_stop_daemon(fDaemon);
        MHD_destroy_response(fResponse);
    }
    BareMhdServer(const BareMhdServer&) = delete;
    BareMhdServer& operator=(const BareMhdServer&) = delete;

    // 0 when the server did not start.
    unsigned int port() const
    {
        const MHD_DaemonInfo* info = fDaemon ? MHD_get_daemon_info(fDaemon, MHD_DAEMON_INFO_BIND_PORT) : nullptr;
        return info ? info->port : 0;
    }

private:
    static MHD_Result answer(void* response, MHD_Connection* connection, const char*, const char*, const char*,
                             const char*, size_t* uploadSize, void** state)
    {
        // The first call only announces the request; the answer goes with the second.
        if (!*state) {
            *state = connection;
            return MHD_YES;
        }
        *uploadSize = 0;
        return MHD_queue_response(connection, MHD_HTTP_OK, static_cast<MHD_Response*>(response));
    }

    const std::string fBody;
    MHD_Response* fResponse = nullptr;
    MHD_Daemon* fDaemon = nullptr;
};
