/*
 * libtavapi: watch and command the UPS devices that the Tarvello service on
 * this computer looks after, from C or any language that calls C.
 *
 * Start() connects to the service; the other calls name a device by its
 * index in the service's device list at the time of the call, counted from 0.
 * Every call runs on the caller's thread and returns once its round trips to
 * the service are done; the library starts no thread and writes no log.
 * A handle must not be used by two threads at a time.
 *
 * Calls that take a handle report success with 1 and failure with 0, and
 * leave their code in global_last_error (TAVAPI_ERROR_...). That one variable
 * serves every handle and thread of the process.
 */
#ifndef TAVAPI_H
#define TAVAPI_H

#include <stdint.h>

#if defined(__GNUC__)
#define TAVAPI_EXPORT __attribute__((visibility("default")))
#else
#define TAVAPI_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Codes of global_last_error. */
#define TAVAPI_ERROR_NONE 0
/* Null handle or record, an index that names no device (also when the
   device list cannot be read), a colour component above 255. */
#define TAVAPI_ERROR_INVALID_ARGUMENT 1
/* Start() could not read the configuration, load the client library or
   connect to the service. */
#define TAVAPI_ERROR_START_FAILED 3
/* The service did not carry the call out, or the operation is not available;
   also a cancel that came too late for the shutdown, and a start refused
   while a zero is held. */
#define TAVAPI_ERROR_SERVICE_FAILED 5
/* The service refused the command to this program: on the service's
   computer only an administrator, that is root or a member of the group
   tarvello, may give commands. Nothing was changed. */
#define TAVAPI_ERROR_NOT_ALLOWED 6

/* DeviceStatus.mode */
#define TAVAPI_MODE_DISCONNECTED 0
#define TAVAPI_MODE_STARTUP 1
#define TAVAPI_MODE_STANDBY 2
#define TAVAPI_MODE_BATTERY 3
#define TAVAPI_MODE_NORMAL 4
#define TAVAPI_MODE_WARNING 5

/* DeviceStatus.state: the first that applies, faults before conditions.
   0 for a device that is not connected; 9 and 10 are not used. */
#define TAVAPI_STATE_NONE 0
#define TAVAPI_STATE_STARTUP 1
#define TAVAPI_STATE_LOW_BATTERY 2
#define TAVAPI_STATE_NORMAL 3
#define TAVAPI_STATE_NO_INPUT_VOLTAGE 4
#define TAVAPI_STATE_LOW_INPUT_VOLTAGE 5
#define TAVAPI_STATE_HIGH_INPUT_VOLTAGE 6
#define TAVAPI_STATE_LOW_INPUT_FREQUENCY 7
#define TAVAPI_STATE_HIGH_INPUT_FREQUENCY 8
#define TAVAPI_STATE_INPUT_NOT_SYNCHRONISED 11
#define TAVAPI_STATE_FAULT_END_OF_BATTERY 12
#define TAVAPI_STATE_FAULT_LOW_INPUT_VOLTAGE 13
#define TAVAPI_STATE_FAULT_OVERTEMPERATURE 14
#define TAVAPI_STATE_FAULT_INTERNAL 15
#define TAVAPI_STATE_FAULT_OVERLOAD 16
#define TAVAPI_STATE_FAULT_SHORT_CIRCUIT 17
#define TAVAPI_STATE_FAULT_OUTPUT_VOLTAGE 18
#define TAVAPI_STATE_FAULT_BATTERY_VOLTAGE 19
#define TAVAPI_STATE_FAULT_INVERTER 20
#define TAVAPI_STATE_FAULT_HIGH_OUTPUT_POWER 21
#define TAVAPI_STATE_FAULT_THYRISTOR 22

/*
 * One device's status: 80 bytes, little-endian, no padding.
 *
 * name and version are copied with strncpy of 29 and 5 bytes: a shorter text
 * is padded with zero bytes, a longer one is cut without a terminating zero,
 * and the last byte of each field keeps what the caller put there. Clear the
 * record before the call to always get terminated texts.
 */
typedef struct DeviceStatus {
    char name[30];       /* offset  0: the model name */
    char version[6];     /* offset 30: the firmware version */
    int32_t mode;        /* offset 36: TAVAPI_MODE_... */
    int32_t state;       /* offset 40: TAVAPI_STATE_... */
    int32_t countdown;   /* offset 44: seconds left to the shutdown, -1 when none runs */
    int32_t reserved;    /* offset 48: always 0 */
    float vInput;        /* offset 52: input voltage, V */
    float vOutput;       /* offset 56: output voltage, V */
    int32_t pOutput;     /* offset 60: output power, rounded half to even */
    float fOutput;       /* offset 64: output frequency, Hz */
    float vBattery;      /* offset 68: battery voltage, V */
    float temperature;   /* offset 72: temperature, degrees Celsius */
    int32_t cBattery;    /* offset 76: battery charge, %, rounded half to even */
} DeviceStatus;

/* The code of the last call; 0 when the library is loaded. */
TAVAPI_EXPORT extern int global_last_error;

/* Connects to the service at the address of the [haltsvc] section of the
   client configuration. The handle, or NULL (TAVAPI_ERROR_START_FAILED). */
TAVAPI_EXPORT void* Start(void);

/* Disconnects and frees the handle, which is invalid afterwards. */
TAVAPI_EXPORT int Stop(void* handle);

/* The 10-character id of the device at index. The text stays valid until the
   next GetDevice() with the same handle or until Stop(). "" for an index that
   names no device, leaving global_last_error as it was; "" with
   TAVAPI_ERROR_INVALID_ARGUMENT for a null handle. On success too
   global_last_error is left as it was. */
TAVAPI_EXPORT const char* GetDevice(void* handle, int index);

/* The commands below (ManualShutdown, CancelCounterShutdown, ChangeColor)
   answer 0 with TAVAPI_ERROR_NOT_ALLOWED when the program runs as a user
   who may not give them. */

/* Starts the device's manual shutdown countdown; its length is the one of
   the device's shutdown settings. While the zero of another of the
   device's countdowns is held (about 9 s), the service refuses the start,
   whose zero would order the UPS off again: 0, with
   TAVAPI_ERROR_SERVICE_FAILED, and nothing starts. */
TAVAPI_EXPORT int ManualShutdown(void* handle, int index);

/* Cancels the device's shutdown countdown. When the shutdown stands all the
   same, the service answers that the cancel came too late: 0, with
   TAVAPI_ERROR_SERVICE_FAILED. So it is while a countdown's zero is held
   (about 9 s, in which nothing changes); after that, for as long as the
   order that zero gave the UPS can still switch it off; and while the UPS
   runs its own Daskor timer. In the last two the countdowns still running
   are stopped all the same, the Daskor countdown excepted. */
TAVAPI_EXPORT int CancelCounterShutdown(void* handle, int index);

/* Sets the colour of the device's LED. A component above 255 is refused
   before anything is asked of the service. */
TAVAPI_EXPORT int ChangeColor(void* handle, int red, int green, int blue, int index);

/* Not available: always 0, with TAVAPI_ERROR_SERVICE_FAILED for an index that
   names a device. */
TAVAPI_EXPORT int BatteryFullDischarge(void* handle, int index);

/* Fills *status with the device's status. An index that names no device
   leaves the record untouched. */
TAVAPI_EXPORT int GetStatus(void* handle, DeviceStatus* status, int index);

/* "8.10.0"; sets global_last_error to 0. */
TAVAPI_EXPORT const char* GetTarvelloVersion(void);

/* global_last_error, unchanged. */
TAVAPI_EXPORT int GetTarvelloLastError(void);

#ifdef __cplusplus
}
#endif

#endif /* TAVAPI_H */
