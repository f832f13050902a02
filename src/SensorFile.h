// The library's own steps on the stored schemes and the version file, beside the exported file functions.
#ifndef SENSOR_FILE_H
#define SENSOR_FILE_H

#include <stddef.h>

#include <list>
#include <string>

#include "SensorTypes.h"

class TiXmlDocument;
class MachineInfo;
class ModuleConfigure;

// The expressions the file reports name (an assertion report's second line), one name each: the library
// reports with these and the tests look for them.
namespace fileReport {
const char kReadOpen[] = "file.open(file_name)";
const char kWriteOpen[] = "file.open(file_name, QVFile::modeWrite | QVFile::modeTruncate)";
const char kSaveShort[] = "file_len == (nSize=file.write(data, file_len))";
const char kSchemeReadShort[] = "nSize == sizeof(KeyVal)*p_nKeyValNum";
const char kSchemeWriteShort[] = "nSize == sizeof(KeyVal)*p_nKeyValSum";
const char kSync[] = "0 == fsync(fd)";
const char kClose[] = "0 == close(fd)";
const char kRename[] = "0 == rename(tmp_name, file_name)";
const char kFolderSync[] = "0 == fsync(dir_fd)";
const char kUnlink[] = "0 == unlink(file_name)";
const char kVersionNotAFile[] = "S_ISREG(version file)";
const char kSchemeLayout[] = "stored keys == factory keys";
}  // namespace fileReport

// Whether a style or diversity document keeps within the limits the library parses: at most 256 levels of
// elements (the root element is level 1) and 4 MB. The check reads the markup as TinyXML does, so depth is
// the element depth of the tree TinyXML builds from the text; reason says what went over. The text is the one
// the parser is handed: one that ends inside a multi-byte character needs four zero bytes to spare.
bool withinDocumentLimits(const char* text, std::string& reason, size_t* depth);

// The length of the document as TinyXML prints it, counted without printing it.
size_t printedDocumentLength(const TiXmlDocument& doc);

// What start-up finds at the version file.
enum StoredVersion {
    kVersionSame,      // a regular file holding the version asked for
    kVersionForeign,   // missing, short, or another version: the stored schemes are of another format
    kVersionNotAFile   // a folder, FIFO or device at the path: reported; the stored schemes are kept
};

// Reads the version file into *stored (0 when it holds none) and judges it against the version.
StoredVersion checkStoredVersion(u32 version, u32* stored);

// Writes the version at start-up, only where the file does not already hold it. When it cannot be written
// the version stays pending, and the next storeScheme writes it before the scheme: a scheme stored after
// a failed version write must not be taken for a foreign format at the next start. -1 when it failed.
int writeVersionAtStart(u32 version);

// A flush's store of a scheme: the pending version first (a failure there stores nothing and returns -1),
// then the scheme as keyValToFile stores it.
int storeScheme(char* path, KeyVal* pairs, u32 count);

// Loads a stored scheme into scheme, whose count pairs it first sets from base (the factory set at
// start-up). A file whose keys stand in base's order is taken by position, as keyValFromFile takes it; a
// file of another layout (a style update added, removed or moved keys) is read by key with one report:
// each stored value goes to its key, keys it lacks keep base's value, keys base no longer has are dropped.
// A file that is missing or no regular file gets keyValFromFile's reports and leaves base's pairs.
void loadScheme(const char* path, KeyVal* scheme, const KeyVal* base, u32 count);

// The host's machine information and module list, parsed by the host's parsers only where a regular file
// stands: they open and read whatever is at the path, and a FIFO or device there would hold start-up or a
// reset for ever. Anything else counts as absent: false, as the parsers give for a missing file.
bool parseMachineInfoFile(MachineInfo& info);
bool parseModuleConfigFile(const std::string& hardwareModel, const std::string& hardwareCode,
                           std::list<ModuleConfigure>& modules);

// Deletes every scheme file ("sensor*" in the folders "config*" of "/mnt/mtd/code"), never through a link
// and never a folder; reports a name that cannot be removed.
void removeSchemeFiles();

#endif
