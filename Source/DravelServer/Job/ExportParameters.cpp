/*
 * Carries a conversion job's fields through an archive and derives from them what the job has to
 * do. One table drives both writing and reading, and copy() makes the same round trip in memory,
 * so a field without a row is lost in both cases. The track copy flags and the folder flag feed
 * the stored flattening flag, but mustBeFlattened() has the last word. Other methods answer yes/no
 * questions, load settings from files and build the atom container for an export component. The
 * archivable classes must be registered before an archive is read, copies included.
 */
#include "DravelServer/Job/ExportParameters.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <type_traits>
#include <utility>

#include "KVDCommonTiger/Logging.h"
#include "QuickTime/FourCharCode.h"
#include "foundation/AtomicFile.h"
#include "foundation/Format.h"
#include "imaging/CIColor.h"
#include "imaging/CIFilter.h"
#include "imaging/CIVector.h"
#include "media/Movie.h"

namespace {

// An empty string becomes a default Value, so the archive can tell "no code given" from a text
// object.
platform::Value optionalText(const std::string& text) {
    return text.empty() ? platform::Value() : platform::Value(text);
}

}  // namespace

// Only the first path fills the original name; later calls, such as a switch to an intermediate
// movie, leave it alone. The copy has to come before the move, which empties path.
void ExportParameters::setSourceMovieFilename(std::string path) {
    if (originalSourceFilename_.empty()) originalSourceFilename_ = path;
    sourceMovieFilename_ = std::move(path);
}

// Turning the flag off again does not lower the flattening flag, because the recomputation keeps a
// flag that is already raised.
void ExportParameters::setCopyVideoTracks(bool v) {
    copyVideoTracks_ = v;
    recomputeMustBeFlattened();
}

void ExportParameters::setCopyAudioTracks(bool v) {
    copyAudioTracks_ = v;
    recomputeMustBeFlattened();
}

// setOutputIsAFolder does not recompute anything, and the reader may raise the flag for a folder
// job, so the stored value can be YES here. The folder test at the time of asking settles it.
bool ExportParameters::mustBeFlattened() const {
    if (outputIsAFolder_) {
        if (mustBeFlattened_) {
            logLine(*this,
                    "*** Possible brokenness: must be flattened is reporting YES but the output for this compressor is "
                    "a folder! - returning NO");
        }
        return false;
    }
    return mustBeFlattened_;
}

// For a file output the flag only ever goes up: with the stored flag YES and both copy flags NO
// the result is still YES. Only a folder output clears it here; setMustBeFlattened(false) is the
// other way down.
void ExportParameters::recomputeMustBeFlattened() {
    if (outputIsAFolder_) {
        mustBeFlattened_ = false;
        return;
    }
    mustBeFlattened_ = mustBeFlattened_ || copyAudioTracks_ || copyVideoTracks_;
}

// Start and duration both become zero, and a zero duration stands for the whole movie.
void ExportParameters::removeSelection() {
    const platform::Time zero{0, 1, 0};
    selection_ = {zero, zero};
}

std::string ExportParameters::description() const {
    return platform::format("Read %@, Write %@", sourceMovieFilename_, destinationMovieFilename_);
}

namespace {

using ArchivedField = ExportParameters::ArchivedField;

// Lets the field template recognise shared pointers of any element type, so settings and cropping
// need no branch of their own.
template <typename T>
struct IsSharedPtr : std::false_type {};
template <typename T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};

// A field archived in the form its type has: text and values as objects, archivable objects by
// reference, numbers, sizes and time ranges in their own encodings.
template <auto Member>
ArchivedField field(const char* key) {
    using T = std::remove_cvref_t<decltype(std::declval<ExportParameters&>().*Member)>;
    // The member is a template argument, so the lambdas below capture nothing and convert to the
    // plain function pointers of the row. That is also why the key is handed in on each call
    // instead of being captured.
    ArchivedField row{key, nullptr, nullptr};
    row.encode = [](const ExportParameters& p, platform::KeyedArchiver& coder, const char* k) {
        const T& v = p.*Member;
        // The type of the member picks the branch at compile time. The branches here and in decode
        // must stay in step: a type written with one encoding has to be read with the same one. A
        // type without a branch stops the build, since the assertion depends on T and fires only
        // when that branch is instantiated.
        if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, platform::Value>)
            coder.encodeObject(v, k);
        else if constexpr (IsSharedPtr<T>::value)
            coder.encodeObject(platform::Value(v), k);
        else if constexpr (std::is_same_v<T, platform::Size>)
            coder.encodeSize(v, k);
        else if constexpr (std::is_same_v<T, platform::TimeRange>)
            coder.encodeTimeRange(v, k);
        else if constexpr (std::is_same_v<T, bool>)
            coder.encodeBool(v, k);
        else if constexpr (std::is_same_v<T, float>)
            coder.encodeFloat(v, k);
        else if constexpr (std::is_same_v<T, double>)
            coder.encodeDouble(v, k);
        else if constexpr (std::is_same_v<T, std::int32_t>)
            coder.encodeInt32(v, k);
        else
            static_assert(sizeof(T) == 0, "no archive form for this field type");
    };
    row.decode = [](ExportParameters& p, platform::KeyedUnarchiver& coder, const char* k) {
        T& v = p.*Member;
        if constexpr (std::is_same_v<T, std::string>)
            v = coder.decodeObject(k).stringValue();
        else if constexpr (std::is_same_v<T, platform::Value>)
            v = coder.decodeObject(k);
        else if constexpr (IsSharedPtr<T>::value)
            v = coder.decodeObject(k).template objectAs<typename T::element_type>();
        else if constexpr (std::is_same_v<T, platform::Size>)
            v = coder.decodeSize(k);
        else if constexpr (std::is_same_v<T, platform::TimeRange>)
            v = coder.decodeTimeRange(k);
        else if constexpr (std::is_same_v<T, bool>)
            v = coder.decodeBool(k);
        else if constexpr (std::is_same_v<T, float>)
            v = coder.decodeFloat(k);
        else if constexpr (std::is_same_v<T, double>)
            v = coder.decodeDouble(k);
        else if constexpr (std::is_same_v<T, std::int32_t>)
            v = coder.decodeInt32(k);
    };
    return row;
}

// Text written as none when empty (the exporter codes of an ordinary codec preset).
template <auto Member>
ArchivedField optionalTextField(const char* key) {
    // Only the writer is replaced; reading goes through the ordinary text branch of field.
    ArchivedField row = field<Member>(key);
    row.encode = [](const ExportParameters& p, platform::KeyedArchiver& coder, const char* k) {
        coder.encodeObject(optionalText(p.*Member), k);
    };
    return row;
}

}  // namespace

// The table is built once, on first use, and shared by all instances. The member pointers are
// named inside this member function, which may reach private fields; the templates outside the
// class only receive them. A new field needs a row here, or it comes back with its default value
// after copy() as well as after sending. The stop flag has no row, so an object that was read back
// starts out not aborted.
const std::vector<ExportParameters::ArchivedField>& ExportParameters::archivedFields() {
    using P = ExportParameters;
    // In the order the writer emits them; the reader reads every row back in the same order.
    static const std::vector<ArchivedField> fields = {
        field<&P::originalSourceFilename_>("originalSourceFilename"),
        field<&P::sourceMovieFilename_>("sourceMovieFilename"),
        field<&P::destinationMovieFilename_>("destinationMovieFilename"),
        field<&P::audioSettings_>("audioSettings"),
        field<&P::videoSettings_>("videoSettings"),
        field<&P::cropping_>("cropping"),
        field<&P::newScale_>("newScale"),
        field<&P::newScalePercentage_>("newScalePercentage"),
        field<&P::keepAspectRatio_>("keepAspectRatio"),
        field<&P::keepAspectRatioMethod_>("keepAspectRatioMethod"),
        field<&P::useConvertMovieToDataRef_>("useConvertMovieToDataRef"),
        field<&P::effectStack_>("effectStack"),
        field<&P::frameRate_>("frameRate"),
        field<&P::limitFpsToSourceMovieFps_>("limitFpsToSourceMovieFps"),
        field<&P::temporaryFileLocation_>("temporaryFileLocation"),
        optionalTextField<&P::specialistCompressorType_>("specialistCompressorType"),
        optionalTextField<&P::specialistCompressorSubType_>("specialistCompressorSubType"),
        optionalTextField<&P::specialistCompressorManufacturer_>("specialistCompressorManufacturer"),
        field<&P::settingsFolder_>("settingsFolder"),
        field<&P::copyVideoTracks_>("copyVideoTracks"),
        field<&P::copyAudioTracks_>("copyAudioTracks"),
        field<&P::mustBeFlattened_>("mustBeFlattened"),
        field<&P::selection_>("selection"),
        field<&P::dontRemoveTemporaryFiles_>("dontRemoveTemporaryFiles"),
        field<&P::useGrowl_>("useGrowl"),
        field<&P::growlNotifyExecutable_>("growlNotifyExecutable"),
        field<&P::identifier_>("identifier"),
        field<&P::preferenceValues_>("preferenceValues"),
        field<&P::changeAspectRatio_>("changeAspectRatio"),
        field<&P::aspectRatio_>("aspectRatio"),
        field<&P::hasAtomSettings_>("hasAtomSettings"),
        field<&P::outputIsAFolder_>("outputIsAFolder"),
        field<&P::backgroundColorData_>("backgroundColorData"),
        field<&P::changeMovieRate_>("changeMovieRate"),
        field<&P::changeMovieRateValue_>("changeMovieRateValue"),
    };
    return fields;
}

void ExportParameters::encodeWithCoder(platform::KeyedArchiver& coder) const {
    for (const ArchivedField& row : archivedFields()) row.encode(*this, coder, row.key);
}

std::shared_ptr<ExportParameters> ExportParameters::initWithCoder(platform::KeyedUnarchiver& coder) {
    auto p = std::make_shared<ExportParameters>();
    // Every field is stored as read, the original source apart from the source.
    for (const ArchivedField& row : archivedFields()) row.decode(*p, coder, row.key);
    // A copied track raises the stored flag, as the copy flags' setters do. The folder flag
    // takes no part here: an archive's folder output keeps the flag it was written with.
    p->mustBeFlattened_ = p->mustBeFlattened_ || p->copyVideoTracks_ || p->copyAudioTracks_;
    return p;
}

// The list names the job itself and the archivable objects it can hold. A field or effect value of
// a further class needs its name here and a registered reader, or the archives that contain it
// cannot be read back.
const std::vector<std::string>& ExportParameters::archiveClassAllowList() {
    // The effect stack's input values (points, rectangles, colours) travel inside the job.
    static const std::vector<std::string> classes = {kClassName, Cropping::kClassName, SavedSettings::kClassName,
                                                     platform::imaging::CIVector::kClassName,
                                                     platform::imaging::CIColor::kClassName};
    return classes;
}

std::shared_ptr<ExportParameters> ExportParameters::fromArchive(std::span<const std::uint8_t> bytes) {
    const auto root = platform::KeyedUnarchiver::unarchiveRootObject(bytes, archiveClassAllowList());
    auto parameters = root.objectAs<ExportParameters>();
    // The bytes may unarchive properly and still have another kind of root, for example a lone
    // Cropping, which is on the allow-list. That case raises, so callers get a non-null pointer or
    // an exception.
    if (!parameters) {
        platform::Exception::raise(platform::kInvalidUnarchiveOperationException,
                                   "The archive holds %@ instead of export parameters",
                                   platform::typeName(root.type()));
    }
    return parameters;
}

// Because the reader runs, the copy may differ from this object: with copyVideoTracks YES and a
// stored flattening flag of NO, the copy has the flag raised.
std::shared_ptr<ExportParameters> ExportParameters::copy() const {
    // The archiver only reads the object during the call, so it is borrowed, not owned.
    const std::shared_ptr<ExportParameters> borrowed(std::shared_ptr<ExportParameters>{},
                                                     const_cast<ExportParameters*>(this));
    const auto bytes = platform::KeyedArchiver::archivedDataWithRootObject(platform::Value(borrowed));
    return fromArchive(bytes);
}

// The names registered here are the ones className() writes into an archive. Each reader returns
// its object as the Archivable base, the common type the registry's callbacks share.
void registerEngineArchivableClasses() {
    registerCommonArchivableClasses();
    platform::imaging::registerBuiltinFilters();  // with the archivable effect values
    platform::registerArchivableClass(Cropping::kClassName, [](platform::KeyedUnarchiver& coder) {
        return std::static_pointer_cast<platform::Archivable>(Cropping::initWithCoder(coder));
    });
    platform::registerArchivableClass(ExportParameters::kClassName, [](platform::KeyedUnarchiver& coder) {
        return std::static_pointer_cast<platform::Archivable>(ExportParameters::initWithCoder(coder));
    });
}

// --- Derived decisions and the exporter settings container ------------------------------------

namespace {

// The parameter takes exactly four characters and the closing zero, so a literal of any other
// length does not compile.
constexpr QTAtomType atom(const char (&letters)[5]) {
    return fourCharCode(letters);
}

// Atom data is stored with the highest byte first whatever the machine's own order: 640, or 0x280,
// becomes 00 00 02 80.
std::array<std::uint8_t, 4> bigEndian(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

// Adds a child with id 1. With empty data setData is not called, so the atom exists without
// contents.
QTCocoaAtom appendChild(const QTCocoaAtom& parent, QTAtomType type, std::span<const std::uint8_t> data) {
    QTCocoaAtom child = parent.addChildType(type, 1, 0);
    if (!data.empty()) child.setData(data);
    return child;
}

// Reads one settings archive of at most 16 MiB. Any failure to read the file is reported with the
// caller's text, which names the preset rather than the path; a file that is readable but has
// another kind of root gets the second message, with the path.
std::shared_ptr<SavedSettings> readSettingsFile(const std::string& path, const std::string& missingReason) {
    std::string bytes;
    try {
        bytes = platform::readFile(path, 16u << 20);
    } catch (const platform::Exception&) {
        platform::Exception::raise("Server", "%@", missingReason);
    }
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const platform::Value root =
        platform::KeyedUnarchiver::unarchiveRootObject(std::span(data, bytes.size()), {SavedSettings::kClassName});
    std::shared_ptr<SavedSettings> settings = root.isObject() ? root.objectAs<SavedSettings>() : nullptr;
    if (!settings) platform::Exception::raise("Server", "%@ does not hold compression settings", path);
    return settings;
}

}  // namespace

// The stack is an untyped Value that may come from an archive, so its shape is checked step by
// step before each access. Anything but a dictionary with a non-empty array under "stack" counts
// as no effects.
bool ExportParameters::hasEffectsStack() const {
    if (!effectStack_.isDictionary() || !effectStack_.contains("stack")) return false;
    const platform::Value& stack = effectStack_["stack"];
    return stack.isArray() && !stack.arrayValue().empty();
}

// A changed aspect ratio counts as filtering even when no effect is set.
bool ExportParameters::filteringRequired() const {
    return hasEffectsStack() || changeAspectRatio_;
}

bool ExportParameters::icmPassRequired() const {
    // Without an export component the size plays no part in this answer, and only filtering asks
    // for the pass.
    if (specialistCompressorType_.empty()) return filteringRequired();
    // One nonzero side is enough: a newScale of 640 by 0 with percentage 0 counts as scaling.
    const bool scaling = newScalePercentage_ != 0 || newScale_.width != 0 || newScale_.height != 0;
    // This can only be true when scaling or filtering is true as well, so it explains the decision
    // in the log but does not change the result.
    const bool aspectModification = (scaling && keepAspectRatio_) || changeAspectRatio_;
    logMessage(*this, kLoggingVideo, "Determine ICM Pass: Scaling:%d, Filtering:%d, aspect modification: %d",
               scaling ? 1 : 0, filteringRequired() ? 1 : 0, aspectModification ? 1 : 0);
    return filteringRequired() || scaling || aspectModification;
}

// Opens the movie on every call, so the answer follows the current source. A source that cannot be
// opened is logged and answered with NO instead of raising. The type code has four characters, the
// last one a space.
bool ExportParameters::requiresPixelFormat() const {
    std::shared_ptr<platform::media::Movie> movie;
    try {
        movie = platform::media::Movie::open(sourceMovieFilename_);
    } catch (const platform::Exception& e) {
        logLine(*this, "Error opening movie %@ to see if it requires a pixel format, %@", sourceMovieFilename_,
                e.reason());
        return false;
    }
    for (std::size_t t = 0; t < movie->trackCount(); ++t)
        if (movie->track(t).mediaType() == fourCharCode("qtz ")) return true;
    return false;
}

// Despite the name, YES means the track is copied. The copy flags govern only sound and video; a
// track of any other type is always copied.
bool ExportParameters::shouldConvertTrackOfType(std::uint32_t mediaType) const {
    if (mediaType == fourCharCode("soun")) {
        logMessage(*this, kLoggingVideo, "Should copy audio:%d", copyAudioTracks_ ? 1 : 0);
        return copyAudioTracks_;
    }
    if (mediaType == fourCharCode("vide")) {
        logMessage(*this, kLoggingVideo, "Should copy video:%d", copyVideoTracks_ ? 1 : 0);
        return copyVideoTracks_;
    }
    logMessage(*this, kLoggingVideo, "Copying track of type %@", osTypeToString(mediaType));
    return true;
}

// Needs settingsFolder to be set, since both paths are built from it.
void ExportParameters::loadSettings(const std::string& name) {
    const std::string videoPath = platform::format("%@/%@.video-settings", settingsFolder_, name);
    const std::string audioPath = platform::format("%@/%@.audio-settings", settingsFolder_, name);
    logLine(*this, "Attempting to load %@", videoPath);
    std::shared_ptr<SavedSettings> video =
        readSettingsFile(videoPath, platform::format("Unable to locate %@.video-settings", name));
    std::shared_ptr<SavedSettings> audio =
        readSettingsFile(audioPath, platform::format("Unable to locate %@.audio-settings", name));
    // Both files have been read by now, so a failure in either one leaves the old pair in place
    // and never mixes a new video setting with an old audio setting.
    videoSettings_ = std::move(video);
    audioSettings_ = std::move(audio);
}

// All changes go to a copy, so this job keeps its settings, selection and flattening flag. The
// settings folder travels with the copy and must hold the "Apple Animation" pair, otherwise
// loadSettings raises.
std::shared_ptr<ExportParameters> ExportParameters::makeIntermediate() const {
    std::shared_ptr<ExportParameters> intermediate = copy();
    intermediate->loadSettings("Apple Animation");
    intermediate->setLimitFpsToSourceMovieFps(true);
    // Has to follow copy(), whose reader raises the flag when a track is copied. The plain setter
    // holds until a copy flag is set again, the flag is recomputed or the result is itself copied.
    intermediate->setMustBeFlattened(false);
    intermediate->removeSelection();
    return intermediate;
}

// Leaves with a return once something exists at the path; every failure falls through to the one
// raise at the end. Only the last path component is created, so a missing parent folder is such a
// failure.
void ExportParameters::createDestinationFolderOrFile() const {
    const std::string& path = destinationMovieFilename_;
    struct stat info {};
    // lstat looks at the link itself, so even a symbolic link that points nowhere counts as
    // present and is not replaced.
    if (::lstat(path.c_str(), &info) == 0) return;
    if (outputIsAFolder_) {
        // mkdir is exclusive; a folder made meanwhile by someone else counts as existing.
        if (::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) return;
    } else {
        // O_EXCL makes the test and the creation one step, so a file that appeared after lstat is
        // neither opened nor truncated; EEXIST then counts as success.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno == EEXIST) return;
        if (fd >= 0) {
            if (::close(fd) == 0) return;
            ::unlink(path.c_str());  // no empty placeholder stays behind a failure
        }
    }
    platform::Exception::raise("NoFile", "Unable to create destination file %@", path);
}

std::shared_ptr<QTCocoaAtomContainer> ExportParameters::newQTContainer(QTAtomType type,
                                                                       std::optional<QTCocoaAtom>* atomOut) {
    std::shared_ptr<QTCocoaAtomContainer> container = QTCocoaAtomContainer::create();
    QTCocoaAtom made = container->root().addChildType(type, 1, 0);
    // Callers that only want the container may pass null.
    if (atomOut) *atomOut = made;
    return container;
}

// Builds the container in layers: the saved video settings, the size atoms, the saved audio
// settings, then the save options. Saved settings go in first so that the enable atoms are added
// only where the settings did not bring their own. Without includeVideo the size atoms are left
// out too, while the audio part depends only on audioSettings.
std::shared_ptr<QTCocoaAtomContainer> ExportParameters::constructFullQTAtomContainer(bool includeVideo) const {
    std::shared_ptr<QTCocoaAtomContainer> container = QTCocoaAtomContainer::create();
    if (!container) {
        std::fprintf(stderr, "%s:%d:%s ### Err %ld\n", "ExportParameters.cpp", __LINE__, "QTNewAtomContainer", -108L);
        platform::Exception::raise("NoQTAtomContainer", "Unable to create the QTAtomContainer, err %d", -108);
    }
    const QTCocoaAtom root = container->root();
    if (includeVideo && videoSettings_) {
        if (const auto bytes = videoSettings_->atomContainer())
            root.insertChildren(*QTCocoaAtomContainer::fromData(*bytes));
        // Exporter settings saved by their own dialog already say which tracks they enable.
        if (!root.findChildOfType(atom("envi"), 1)) root.addChildType(atom("envi"), 1, 0);
        std::optional<QTCocoaAtom> isiz;
        std::shared_ptr<QTCocoaAtomContainer> sizes = newQTContainer(atom("isiz"), &isiz);
        // Checked before the casts below, because converting a negative float to an unsigned
        // integer is undefined. It applies even when a percentage is set and the size itself would
        // not be written.
        if (newScale_.width < 0 || newScale_.height < 0)
            platform::Exception::raise(platform::kInvalidArgumentException, "The output size %@ is negative",
                                       platform::toString(newScale_));
        // An explicit size is written only with both sides given and no percentage; otherwise the
        // isiz atom goes in without children. The casts drop fractions, so 639.9 is written as
        // 639.
        if (newScale_.width != 0 && newScale_.height != 0 && newScalePercentage_ == 0) {
            appendChild(*isiz, atom("iwdt"), bigEndian(static_cast<std::uint32_t>(newScale_.width)));
            appendChild(*isiz, atom("ihgt"), bigEndian(static_cast<std::uint32_t>(newScale_.height)));
            logMessage(*this, kLoggingVideo, "Movie size set to %f,%f in container",
                       static_cast<double>(newScale_.width), static_cast<double>(newScale_.height));
            appendChild(*isiz, atom("clap"), std::array<std::uint8_t, 32>{});
            appendChild(*isiz, atom("pasp"), std::array<std::uint8_t, 8>{});
            if (keepAspectRatio_) {
                // The method may come straight from an archive, so it is checked before it serves
                // as an index; a negative number cast to size_t would lie far outside the table.
                // Method 1 picks 0x7472696d, written as the bytes of 'trim'. With keepAspectRatio
                // off the method is neither checked nor written.
                if (keepAspectRatioMethod_ < 0 ||
                    keepAspectRatioMethod_ >= static_cast<std::int32_t>(aspectModes.size()))
                    platform::Exception::raise(platform::kInvalidArgumentException,
                                               "Keep-aspect method %d is none of 0 (letterbox), 1 (trim) or 2 (fit)",
                                               keepAspectRatioMethod_);
                appendChild(*isiz, atom("scam"),
                            bigEndian(aspectModes[static_cast<std::size_t>(keepAspectRatioMethod_)]));
                logMessage(*this, kLoggingVideo, "Will keep aspect ratio, using method %d", keepAspectRatioMethod_);
                appendChild(*isiz, atom("dint"), std::array<std::uint8_t, 1>{0});
                appendChild(*isiz, atom("uenf"), std::array<std::uint8_t, 1>{0});
            }
        }
        root.insertChildren(*sizes);
    }
    if (audioSettings_) {
        if (const auto bytes = audioSettings_->atomContainer())
            root.insertChildren(*QTCocoaAtomContainer::fromData(*bytes));
        // Same rule as for video: the enable atom is added only when the saved settings have none,
        // so an existing one keeps its contents.
        if (!root.findChildOfType(atom("enso"), 1)) root.addChildType(atom("enso"), 1, 0);
    }
    // Added to every container, even when neither track kind has settings.
    std::optional<QTCocoaAtom> save;
    std::shared_ptr<QTCocoaAtomContainer> saving = newQTContainer(atom("save"), &save);
    appendChild(*save, atom("fast"), std::array<std::uint8_t, 1>{1});
    root.insertChildren(*saving);
    return container;
}
