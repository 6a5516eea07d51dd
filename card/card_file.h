#pragma once
// File functions of the card store over SDL3 streams. Failures return false
// (or null, or an empty result) and leave the reason in SDL's error string.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct SDL_IOStream;

namespace virezu::card {

struct SdlStreamCloser
{
    void operator()(SDL_IOStream* stream) const;
};
using SdlStream = std::unique_ptr<SDL_IOStream, SdlStreamCloser>;

std::string FilePathToUtf8(const std::filesystem::path& path);
std::filesystem::path FileUtf8ToPath(const std::string& utf8);

SdlStream FileOpenStream(const std::filesystem::path& path, const char* mode);
// Closes and releases the stream; the close's result.
bool FileCloseStream(SdlStream& stream);

bool FileReadExact(SDL_IOStream* stream, void* dst, size_t count);
bool FileWriteExact(SDL_IOStream* stream, const void* src, size_t count);
bool FileReadAt(SDL_IOStream* stream, int64_t offset, void* dst, size_t count);
bool FileWriteAt(SDL_IOStream* stream, int64_t offset, const void* src, size_t count);

// Creates the folder and its missing parents; true for an empty path.
bool FileCreateDirectories(const std::filesystem::path& path);

std::pair<std::vector<uint8_t>, bool> FileReadAll(const std::filesystem::path& path);
// Writes directly (not atomically), creating the parent folder first.
bool FileWriteAll(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
bool FileWriteAtomically(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

void FileReportError(const std::string& text);
// Copies until the source's end; false at a failed write or when the source did not reach its end.
bool FileCopyStream(SDL_IOStream* src, SDL_IOStream* dst);

bool SetFileModuleFlag();
bool FileModuleFlag();

// The folder part of a UTF-8 path: up to its last separator, with a run of
// separators before the last component removed; empty without a separator.
std::string FileParentText(const std::string& utf8Path);

// Puts a written file's data onto the disk before it replaces another.
// Tests swap it to make that step fail.
using FileSyncFunction = bool (*)(const std::string& utf8Path, std::string& error);
void SetFileSyncFunctionForTesting(FileSyncFunction sync);
bool FileSyncToDisk(const std::string& utf8Path, std::string& error);

// Moves a committed temporary file over its destination durably. Tests swap
// it to make that step fail.
using FileReplaceFunction = bool (*)(const std::string& utf8Temp, const std::string& utf8Dest,
                                     std::string& error);
void SetFileReplaceFunctionForTesting(FileReplaceFunction replace);

} // namespace virezu::card
