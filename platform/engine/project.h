#pragma once
// The project: where the parts of the bundle lie (the application library and the assets) and
// the arguments the application library is started with. The runner creates it once; the
// rendering view shares it (std::shared_ptr) for its whole life. Main thread only.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vostrel::engine {

class Project {
  public:
    // A project for the bundle in `bundleDir` (the directory that holds the executable).
    explicit Project(std::filesystem::path bundleDir);

    // The bundle around the running executable, found through "/proc/self/exe". When that link
    // cannot be read the bundle directory is empty and `isLocated()` is false.
    static std::shared_ptr<Project> forRunningExecutable();

    bool isLocated() const { return !bundleDir_.empty(); }
    const std::filesystem::path& bundleDir() const { return bundleDir_; }
    // <bundle>/lib/libvostrel_app.so
    std::filesystem::path appLibraryPath() const;
    // <bundle>/data/vostrel_assets; the shipped files are under its "assets" directory.
    std::filesystem::path assetsPath() const;

    const std::vector<std::string>& entryArguments() const { return entryArguments_; }
    void setEntryArguments(std::vector<std::string> arguments);

  private:
    std::filesystem::path bundleDir_;
    std::vector<std::string> entryArguments_;
};

}  // namespace vostrel::engine
