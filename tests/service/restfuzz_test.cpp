#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

// The fuzz entry point: a broken rule ends the process.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// The inputs of the folder, in name order.
QFileInfoList inputs(const char* folder, const QStringList& names = {})
{
    return QDir(QString(REST_FUZZ_DIR) + "/" + folder).entryInfoList(names, QDir::Files, QDir::Name);
}

void replay(const QFileInfoList& files)
{
    for (const QFileInfo& file : files) {
        QFile input(file.filePath());
        ASSERT_TRUE(input.open(QIODevice::ReadOnly)) << file.filePath().toStdString();
        const QByteArray bytes = input.readAll();
        SCOPED_TRACE(file.fileName().toStdString());
        EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.constData()), bytes.size()), 0);
    }
}

TEST(RestFuzzReplayTest, SeedCorpus)
{
    const QFileInfoList seeds = inputs("corpus");
    EXPECT_GE(seeds.size(), 68);
    replay(seeds);
}

// Inputs that once broke a rule, kept once the fault was mended.
TEST(RestFuzzReplayTest, CrashInputs) { replay(inputs("crashes", {"crash-*", "leak-*", "timeout-*", "oom-*"})); }

}  // namespace
