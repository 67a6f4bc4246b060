#include "foundation/Error.h"

#include <cstring>

#include "foundation/Format.h"

namespace platform {

namespace {

struct StatusEntry {
    std::int32_t code;
    const char* name;
    const char* comment;
};

// The status codes the system's file, memory, component and movie calls come back with.
constexpr StatusEntry kStatusTable[] = {
    {0, "noErr", "no error"},
    {-4, "unimpErr", "unimplemented core routine"},
    {-27, "abortErr", "I/O call aborted"},
    {-28, "notOpenErr", "driver not opened"},
    {-33, "dirFulErr", "directory full"},
    {-34, "dskFulErr", "disk full"},
    {-35, "nsvErr", "no such volume"},
    {-36, "ioErr", "I/O error"},
    {-37, "bdNamErr", "bad file name"},
    {-38, "fnOpnErr", "file not open"},
    {-39, "eofErr", "end of file"},
    {-40, "posErr", "tried to position before the start of the file"},
    {-41, "mFulErr", "memory full or file won't fit"},
    {-42, "tmfoErr", "too many files open"},
    {-43, "fnfErr", "file not found"},
    {-44, "wPrErr", "disk is write-protected"},
    {-45, "fLckdErr", "file is locked"},
    {-46, "vLckdErr", "volume is locked"},
    {-47, "fBsyErr", "file is busy"},
    {-48, "dupFNErr", "duplicate file name"},
    {-49, "opWrErr", "file already open with write permission"},
    {-50, "paramErr", "error in user parameter list"},
    {-51, "rfNumErr", "reference number error"},
    {-54, "permErr", "permissions error on file open"},
    {-61, "wrPermErr", "write permissions error"},
    {-108, "memFullErr", "not enough room in heap zone"},
    {-109, "nilHandleErr", "master pointer was nil"},
    {-120, "dirNFErr", "directory not found"},
    {-128, "userCanceledErr", "user cancelled the operation"},
    {-192, "resNotFound", "resource not found"},
    {-193, "resFNotFound", "resource file not found"},
    {-1407, "errFSNotAFolder", "expected a folder, got a file"},
    {-2000, "couldNotResolveDataRef", "cannot use this data reference"},
    {-2001, "badImageDescription", "problem with an image description"},
    {-2002, "badPublicMovieAtom", "movie file corrupted"},
    {-2003, "cantFindHandler", "cannot locate a handler"},
    {-2004, "cantOpenHandler", "cannot open a handler"},
    {-2005, "badComponentType", "component cannot accommodate this data"},
    {-2006, "noMediaHandler", "media has no media handler"},
    {-2007, "noDataHandler", "media has no data handler"},
    {-2008, "invalidMedia", "invalid media"},
    {-2009, "invalidTrack", "invalid track"},
    {-2010, "invalidMovie", "invalid movie"},
    {-2011, "invalidSampleTable", "invalid sample table"},
    {-2012, "invalidDataRef", "invalid data reference"},
    {-2013, "invalidHandler", "invalid handler"},
    {-2014, "invalidDuration", "invalid duration"},
    {-2015, "invalidTime", "invalid time"},
    {-2016, "cantPutPublicMovieAtom", "cannot write to this movie file"},
    {-2017, "badEditList", "edit list is corrupted"},
    {-2018, "mediaTypesDontMatch", "media types do not match"},
    {-2019, "progressProcAborted", "progress procedure returned an error"},
    {-2020, "movieToolboxUninitialized", "movie toolbox not initialised"},
    {-2026, "userDataItemNotFound", "user data item not found"},
    {-2027, "maxSizeToGrowTooSmall", "maximum size must be larger"},
    {-2028, "badTrackIndex", "track index out of range"},
    {-2029, "trackIDNotFound", "track ID not found"},
    {-2030, "trackNotInMovie", "track not in this movie"},
    {-2031, "timeNotInTrack", "time outside the track"},
    {-2032, "timeNotInMedia", "time outside the media"},
    {-2034, "internalQuickTimeError", "QuickTime internal error"},
    {-2036, "invalidRect", "invalid rectangle"},
    {-2041, "invalidSampleDescription", "invalid sample description"},
    {-2042, "dataNotOpenForRead", "data not open for reading"},
    {-2043, "dataNotOpenForWrite", "data not open for writing"},
    {-2046, "endOfDataReached", "end of data reached"},
    {-2048, "noMovieFound", "no movie found"},
    {-2053, "featureUnsupported", "feature not supported"},
    {-2054, "noVideoTrackInMovieErr", "movie has no video track"},
    {-2055, "noSoundTrackInMovieErr", "movie has no sound track"},
    {-2101, "cannotFindAtomErr", "cannot find the atom"},
    {-2102, "notLeafAtomErr", "not a leaf atom"},
    {-2103, "atomsNotOfSameTypeErr", "atoms are not of the same type"},
    {-2104, "atomIndexInvalidErr", "atom index out of range"},
    {-2105, "duplicateAtomTypeAndIDErr", "an atom of this type and ID exists already"},
    {-2106, "invalidAtomErr", "invalid atom"},
    {-2107, "invalidAtomContainerErr", "invalid atom container"},
    {-2108, "invalidAtomTypeErr", "invalid atom type"},
    {-2109, "cannotBeLeafAtomErr", "atom cannot be a leaf atom"},
    {-3000, "invalidComponentID", "invalid component identifier"},
    {-3001, "validInstancesExist", "open instances of the component exist"},
    {-8960, "codecErr", "the codec returned an error"},
    {-8961, "noCodecErr", "the specified codec could not be found"},
    {-8962, "codecUnimpErr", "feature not implemented by this codec"},
    {-8969, "codecBadDataErr", "the codec found bad data"},
    {-8971, "codecExtensionNotFoundErr", "codec extension not found"},
    {-8972, "codecConditionErr", "the codec cannot do the requested operation"},
    {-8973, "codecOpenErr", "the codec could not be opened"},
    {-8978, "codecDisabledErr", "the codec is disabled"},
    // The component manager's two, whose OSErr forms are -32767 and -32766.
    {static_cast<std::int32_t>(0x80008001u), "badComponentInstance", "invalid component instance"},
    {static_cast<std::int32_t>(0x80008002u), "badComponentSelector", "component does not implement this selector"},
};

const StatusEntry* findStatus(std::int32_t status) {
    for (const auto& entry : kStatusTable) {
        if (entry.code == status) return &entry;
    }
    return nullptr;
}

std::optional<std::string> userInfoString(const Value::Dictionary& userInfo, const char* key) {
    const auto it = userInfo.find(key);
    if (it == userInfo.end() || !it->second.isString()) return std::nullopt;
    return it->second.stringValue();
}

// strerror_r comes in two flavours; either way the answer ends up in a string.
[[maybe_unused]] std::string errnoText(const char* answer, const char*) {
    return answer;
}
[[maybe_unused]] std::string errnoText(int, const char* buffer) {
    return buffer;
}

}  // namespace

Error::Error(std::string domain, std::int64_t code, Value::Dictionary userInfo)
    : domain_(std::move(domain)), code_(code), userInfo_(std::move(userInfo)) {}

std::string Error::localizedDescription() const {
    if (auto text = userInfoString(userInfo_, kLocalizedDescriptionKey)) return *text;
    static constexpr std::string_view kLead = "The operation couldn\u2019t be completed. ";
    if (domain_ == kPOSIXErrorDomain) {
        char buffer[256] = {};
        return std::string(kLead) + errnoText(strerror_r(static_cast<int>(code_), buffer, sizeof buffer), buffer);
    }
    if (domain_ == kOSStatusErrorDomain) return std::string(kLead) + format("(OSStatus error %d.)", code_);
    return std::string(kLead) + format("(%@ error %d.)", domain_, code_);
}

std::optional<std::string> Error::localizedFailureReason() const {
    return userInfoString(userInfo_, kLocalizedFailureReasonErrorKey);
}

std::optional<std::string> Error::localizedRecoverySuggestion() const {
    return userInfoString(userInfo_, kLocalizedRecoverySuggestionErrorKey);
}

std::string Error::description() const {
    return format("Error Domain=%@ Code=%d \"%@\"", domain_, code_, localizedDescription());
}

std::string statusErrorString(std::int32_t status) {
    const StatusEntry* entry = findStatus(status);
    return entry ? entry->name : "";
}

std::string statusCommentString(std::int32_t status) {
    const StatusEntry* entry = findStatus(status);
    return entry ? entry->comment : "";
}

}  // namespace platform
