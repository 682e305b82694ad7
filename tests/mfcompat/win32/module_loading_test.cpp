// LoadLibraryA with a name that has folders in it: a relative one is taken
// from the calling module's folder (as Windows appends it to the folders
// it searches, of which mfcompat keeps only that one), never from the
// current directory; an absolute one is loaded as it is.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/test_support.h"
#include "mfcompat/mfcompat.h"

namespace fs = std::filesystem;

namespace {

// The current directory for the life of the object.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const fs::path& folder) : previous(fs::current_path()) { fs::current_path(folder); }
    ~WorkingDirectory() { fs::current_path(previous); }

private:
    fs::path previous;
};

bool loadsKvr(const std::string& name) {
    HMODULE module = LoadLibraryA(name.c_str());
    bool loaded = module && GetProcAddress(module, "CreateVppInterface");
    if (module) FreeLibrary(module);
    return loaded;
}

}  // namespace

TEST(ModuleLoading, ANameWithFoldersIsTakenFromTheCallersFolderOrAsAnAbsolutePath) {
    testsupport::ScratchDir dir{"module-loading"};
    fs::path callers = fs::read_symlink("/proc/self/exe").parent_path();
    // A folder beside this program and one in the current directory, each
    // with a real kvr; the names differ so that each row finds one only.
    const std::string beside = "module-loading-beside-" + std::to_string(getpid());
    fs::create_directories(callers / beside);
    fs::copy_file(KVR_LIBRARY, callers / beside / "libkvr.so");
    fs::create_directories(dir.path() / "cwd-only");
    fs::copy_file(KVR_LIBRARY, dir.path() / "cwd-only" / "libkvr.so");
    WorkingDirectory inScratch(dir.path());

    struct Row {
        std::string name;
        bool loads;
    } rows[] = {
        {beside + "/kvr.dll", true},
        {beside + "\\kvr.dll", true},
        {"./" + beside + "/kvr.dll", true},
        {"cwd-only/kvr.dll", false},
        {"./cwd-only/kvr.dll", false},
        {(dir.path() / "cwd-only" / "kvr.dll").string(), true},
    };
    for (const Row& row : rows) EXPECT_EQ(loadsKvr(row.name), row.loads) << row.name;
    fs::remove_all(callers / beside);
}
