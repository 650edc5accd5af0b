/*
 * Drives one LibLoader through loading, symbol lookup, unloading and destruction, using a fixture
 * library whose path is set at build time and the system math library. The tests check the state
 * accessors and the codes and messages of each failure. fixtureInMemory asks the dynamic loader
 * whether the fixture is still mapped, which lets the tests confirm that unload, a failed reload
 * and the destructor each release it.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "qel/libloader.h"
#include "support/expect_failure.h"

namespace {

using qel::LibLoader;

const std::string kFixture = LIBLOADER_FIXTURE;
const std::string kMissing = "/nonexistent/tarvello/missing.so";

bool fixtureInMemory()
{
    // RTLD_NOLOAD returns a handle only for a library already in memory and never loads one; that
    // handle adds a reference, so it is closed at once to leave the count as it was.
    void* handle = dlopen(kFixture.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle) {
        dlclose(handle);
    }
    return handle != nullptr;
}

TEST(LibLoader, LoadsByPathAndFindsEntryPoints)
{
    LibLoader loader;
    EXPECT_EQ(loader.toString(), "Lib: <unloaded>");
    EXPECT_EQ(loader.toStr(), "Lib: <unloaded>");
    loader.load(kFixture);
    ASSERT_TRUE(loader.isLoaded());
    EXPECT_NE(loader.getHandle(), nullptr);
    EXPECT_EQ(loader.getLibName(), kFixture);
    EXPECT_EQ(loader.toString(), "Lib: <" + kFixture + ">");

    void* answer = loader.getSymbol("fixtureAnswer");
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(reinterpret_cast<int (*)()>(answer)(), 42);
    // A repeated lookup of the same name must give the same address.
    EXPECT_EQ(loader.getSymbol("fixtureAnswer"), answer);
    EXPECT_EQ(loader.getSymbol("fixtureNullSymbol"), nullptr);

    loader.unload();
    EXPECT_FALSE(loader.isLoaded());
    EXPECT_EQ(loader.getHandle(), nullptr);
    EXPECT_EQ(loader.getLibName(), "");
    EXPECT_EQ(loader.toString(), "Lib: <unloaded>");
    EXPECT_FALSE(fixtureInMemory());
    // A second unload of an unloaded loader must not fail.
    loader.unload();
}

TEST(LibLoader, FindsASystemLibraryWithoutASlash)
{
    LibLoader loader;
    // A name without a slash is resolved through the loader's search path, and getLibName keeps it
    // as given.
    loader.load("libm.so.6");
    EXPECT_EQ(loader.getLibName(), "libm.so.6");
    auto cosine = reinterpret_cast<double (*)(double)>(loader.getSymbol("cos"));
    ASSERT_NE(cosine, nullptr);
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
}

TEST(LibLoader, FailedLoadLeavesNothingLoaded)
{
    LibLoader loader;
    loader.load(kFixture);
    // A failed load while the fixture is loaded still releases the fixture, and the message ends
    // with the dynamic loader's own error text.
    expectFailure([&] { loader.load(kMissing.c_str()); }, -306,
                  "Error loading library \"" + kMissing + "\": " + kMissing +
                      ": cannot open shared object file: No such file or directory");
    EXPECT_FALSE(loader.isLoaded());
    EXPECT_EQ(loader.getLibName(), "");
    EXPECT_FALSE(fixtureInMemory());

    loader.load(kFixture);
    expectFailure([&] { loader.load(""); }, -202, "Empty library libName.");
    EXPECT_FALSE(loader.isLoaded());
    // A null name fails just as an empty one does.
    expectFailure([&] { loader.load(static_cast<const char*>(nullptr)); }, -202, "Empty library libName.");
}

TEST(LibLoader, SymbolFailures)
{
    LibLoader loader;
    expectFailure([&] { loader.getSymbol("fixtureAnswer"); }, -306,
                  "Library not loaded. Can't find symbol name \"fixtureAnswer\".");
    // The name is checked before the loaded state: an empty name gives -202 even with nothing
    // loaded.
    expectFailure([&] { loader.getSymbol(""); }, -202, "Empty symbol name.");

    loader.load(kFixture);
    expectFailure([&] { loader.getSymbol(nullptr); }, -202, "Empty symbol name.");
    expectFailure([&] { loader.getSymbol("fixtureMissing"); }, -306,
                  "Can't find symbol name \"fixtureMissing\": " + kFixture + ": undefined symbol: fixtureMissing");
    EXPECT_TRUE(loader.isLoaded());
}

TEST(LibLoader, DestructorClosesTheLibrary)
{
    {
        LibLoader loader;
        loader.load(kFixture);
        EXPECT_TRUE(fixtureInMemory());
    }
    EXPECT_FALSE(fixtureInMemory());
}

}  // namespace
