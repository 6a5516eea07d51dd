#pragma once
// A folder as the update step writes into it (the installation, and the backup,
// unpacked copy and set-aside files in the work folder): opened once, and every
// path below it walked one level at a time without following a link, so a folder
// swapped for a link after the checks cannot send a file elsewhere.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace HalvaneLauncher::update_step {

class InstallFolder
{
public:
    InstallFolder() = default;
    ~InstallFolder();
    InstallFolder(const InstallFolder&) = delete;
    InstallFolder& operator=(const InstallFolder&) = delete;

    // The folder itself must not be a link.
    bool Open(const std::filesystem::path& root, std::string& error);
    // The folder `name` in the open folder `parent`, shown as `root` in messages.
    bool OpenAt(int parent, const std::string& name, const std::filesystem::path& root, std::string& error);
    bool IsOpen() const { return fd_ >= 0; }
    // The device and file number of the open folder; false when they cannot be read.
    bool Identity(std::uint64_t& device, std::uint64_t& file) const;
    const std::filesystem::path& Root() const { return root_; }

    enum class Kind
    {
        Missing,
        File,
        Folder,
        Link,
        Other
    };
    // What lies at `relative`; Missing also when a folder on the way is missing.
    Kind KindOf(const std::filesystem::path& relative, std::string& error) const;

    // Writes `from` to `relative` through a temporary beside it, so the file is
    // always whole, old or new. Missing folders are made when `madeFolders` is
    // given, and each one made is added to it.
    bool CopyIn(const std::filesystem::path& from, const std::filesystem::path& relative,
                std::vector<std::filesystem::path>* madeFolders, std::string& error) const;
    // Copies the file at `relative` to `to` in the folder `into`, written whole
    // through a temporary; the folders on the way there are made when missing.
    bool CopyOut(const std::filesystem::path& relative, const InstallFolder& into,
                 const std::filesystem::path& to, std::string& error) const;
    // Moves the file at `relative` to `to` in the folder `into`: renamed, or copied
    // and removed when that folder is on another file system.
    bool MoveOut(const std::filesystem::path& relative, const InstallFolder& into,
                 const std::filesystem::path& to, std::string& error) const;
    // Puts the file at `relative` in the folder `from` back at `relative` here, replacing
    // what is there: as a second name of the same file where both lie on one file system,
    // which needs no room on a full disk; otherwise copied through a temporary.
    bool PutBack(const InstallFolder& from, const std::filesystem::path& relative, std::string& error) const;
    // Makes the folder `relative` and those on the way to it, where missing.
    bool MakeFolder(const std::filesystem::path& relative, std::string& error) const;
    // Creates the file `relative` for writing, exclusively, with the folders on the
    // way; its descriptor (the caller closes it), or -1 with the error.
    int CreateFile(const std::filesystem::path& relative, std::string& error) const;
    // True when the file at `relative` is a plain file with the same bytes and
    // permissions as `reference`.
    bool Matches(const std::filesystem::path& relative, const std::filesystem::path& reference) const;
    // Removes the folder at `relative` when it is empty; true when it is gone.
    bool RemoveEmptyFolder(const std::filesystem::path& relative) const;

    // Removes the temporaries that update steps stopped part way left below this folder
    // (names that IsStepTemporaryName accepts, plain files only): never below the folder
    // "user", never through a link, never anything else. Adds each one removed to `removed`.
    void RemoveLeftoverTemporaries(std::vector<std::filesystem::path>& removed) const;

private:
    // The folder `folder`, opened without following links; -1 with the error when not.
    int OpenFolder(const std::filesystem::path& folder, std::vector<std::filesystem::path>* madeFolders,
                   std::string& error) const;
    // The folder holding `relative`, the same way.
    int OpenParent(const std::filesystem::path& relative, std::vector<std::filesystem::path>* madeFolders,
                   std::string& error) const
    {
        return OpenFolder(relative.parent_path(), madeFolders, error);
    }

    std::filesystem::path root_;
    int fd_ = -1;
};

// The suffix of the temporary beside every file this process writes through one: the step's
// own (see TemporarySuffix), set before its first write.
void SetStepTemporarySuffix(std::string suffix);

// Test seam: asked before each file is written through its temporary, with the
// file's path and size; a non-zero answer fails that write with it as the error
// number (ENOSPC for a full disk). An empty function resets it.
using WriteFault = std::function<int(const std::filesystem::path& file, std::uintmax_t bytes)>;
void SetWriteFaultForTest(WriteFault fault);

} // namespace HalvaneLauncher::update_step
