#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

// The fuzz entry point this binary is built with: a broken rule ends the
// process.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// The inputs of the folder, in name order.
QFileInfoList inputs(const char* folder, const QStringList& names = {})
{
    return QDir(QString(FUZZ_INPUTS_DIR) + "/" + folder).entryInfoList(names, QDir::Files, QDir::Name);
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

TEST(FuzzReplayTest, SeedCorpus)
{
    const QFileInfoList seeds = inputs("corpus");
    EXPECT_GE(seeds.size(), FUZZ_MIN_SEEDS);
    replay(seeds);
}

// Inputs that once crashed the target, kept once the fault was mended.
TEST(FuzzReplayTest, CrashInputs) { replay(inputs("crashes", {"crash-*", "leak-*", "timeout-*", "oom-*"})); }

}  // namespace
