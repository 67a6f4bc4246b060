/*
 * Checks the XML store file from the outside: what a save writes, what a load accepts or refuses,
 * and what is left when a save fails or its process is killed. Most tests fill a context with one
 * awkward graph, save it, and open the same path again in a new context or in a helper process
 * whose text dump is compared. Others edit or damage the file between the save and the load. The
 * process helpers pass the child's output back through a pipe, and each test has a folder of its
 * own, so files never mix.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "TestSchema.h"
#include "foundation/AtomicFile.h"
#include "foundation/Exception.h"
#include "foundation/runloop/RunLoop.h"

// Declared by hand because POSIX leaves it out of the headers; spawn() hands it to the child as
// its environment.
extern char** environ;

using namespace storetest;
using platform::Exception;
using platform::store::FetchRequest;
namespace store = platform::store;

namespace {

// A status of -1 stands both for a program that could not be started and for one that ended by a
// signal, so a check against 0 catches either.
struct ProcessResult {
    int status = -1;
    std::string output;
};

// Starts `arguments` with standard output (and, when asked, standard input) on a pipe; the
// caller reads, writes and reaps.
pid_t spawn(const std::vector<std::string>& arguments, int& outputFd, int* inputFd = nullptr) {
    int fds[2];
    int in[2] = {-1, -1};
    // Close-on-exec keeps the original pipe ends out of the child. The copies made by adddup2 onto
    // the standard descriptors do not carry the flag and stay open there.
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    if (inputFd && ::pipe2(in, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    if (inputFd) posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    std::vector<char*> argv;
    // The pointers borrow the strings in `arguments`, which must stay unchanged until
    // posix_spawn() returns. The list must not be empty, as its first entry is the program; it is
    // used as a path, without a search through PATH.
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn() returns an error number instead of setting errno, and any value other than 0
    // means there is no child to reap.
    if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // The caller gets the read end and has to close it. The parent's copy of the write end is
    // already closed by now; otherwise a read would never see end of file after the child exits.
    outputFd = fds[0];
    if (inputFd) {
        ::close(in[0]);
        *inputFd = in[1];
    }
    return pid;
}

// Reads to end of file before it waits. The other way round, a child with more output than the
// pipe holds would block in its write while the parent blocked in waitpid().
ProcessResult run(const std::vector<std::string>& arguments) {
    ProcessResult result;
    int fd = -1;
    const pid_t pid = spawn(arguments, fd);
    if (pid < 0) return result;
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) result.output.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string readText(const std::string& path) {
    return platform::readFile(path);
}

class StoreFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/pellux-storefile-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder_ = pattern;
        path_ = folder_ + "/Pellux.xml";
    }
    void TearDown() override { std::system(("rm -rf '" + folder_ + "'").c_str()); }

    // Each call builds a new model and context, so nothing is carried over in memory and what the
    // test sees came from the file at path_. A damaged file makes addStore() throw out of here.
    std::shared_ptr<ManagedObjectContext> open() {
        auto context = ManagedObjectContext::create(makeModel());
        context->addStore(path_);
        return context;
    }

    std::string folder_;
    std::string path_;
};

// A graph with every attribute type at awkward values and every kind of relationship.
void buildGraph(ManagedObjectContext& context) {
    // This folder receives all seven presets of the loop. The second one, despite its variable
    // name, receives those with an even index: 0, 2, 4 and 6.
    const auto folder = context.insertNewObject("Folder");
    folder->setValueForKey("Factory <&> \"presets\"", "name");
    folder->setValueForKey(true, "factoryFolder");
    const auto empty = context.insertNewObject("Folder");
    empty->setValueForKey(false, "factoryFolder");  // name stays absent

    // Covers 0.1, which has no exact binary form, the smallest normal and the smallest denormal
    // number, negative zero, the largest value and infinity. Each must come back with the same
    // bits.
    const float floats[] = {0.1f,
                            1.3333334f,
                            FLT_MIN,
                            std::numeric_limits<float>::denorm_min(),
                            -0.0f,
                            FLT_MAX,
                            std::numeric_limits<float>::infinity()};
    const double doubles[] = {0.1, 1.0 / 3.0, DBL_MAX, std::numeric_limits<double>::denorm_min(), -0.0, 1e300, -2.5};
    // Empty and blank text, markup characters, carriage returns, control characters, a NUL, bytes
    // that are not UTF-8, and multi-byte characters. The string with the NUL gives its length of
    // 5, because the literal would otherwise end at the NUL. The loop uses entries 0 to 6 and the
    // extra preset at the end takes entry 7.
    const std::string strings[] = {"",
                                   "   ",
                                   "a&b<c>\"d'e",
                                   "line\r\nbreak\rcr\ttab",
                                   std::string("nul\0x", 5),
                                   "ten plain characters then\x01\x1f",
                                   "\xff\xfe not UTF-8",
                                   "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xac"};
    std::vector<ManagedObject::Ref> presets;
    for (size_t i = 0; i < 7; ++i) {
        const auto preset = context.insertNewObject("Preset");
        preset->setValueForKey(strings[i % std::size(strings)], "name");
        preset->setValueForKey(floats[i], "aspectRatio");
        preset->setValueForKey(doubles[i], "rate");
        // Runs from 0 down to -7407407340738, far beyond 32 bits.
        preset->setValueForKey(static_cast<long long>(i) * -1234567890123LL, "counter");
        // The factor brings the huge values down to finite dates, for example 1e300 to about 1e10,
        // and pushes 0.1 down to about 1e-291.
        preset->setValueForKey(platform::Date{doubles[i] * 1e-290}, "created");
        Value::Data bytes;
        // The sizes go 0, 50, 100 up to 300 bytes, so the first preset stores data that is present
        // but empty. The multiplier spreads the values over the whole byte range.
        for (int b = 0; b < static_cast<int>(i) * 50; ++b) bytes.push_back(static_cast<std::uint8_t>(b * 37));
        preset->setValueForKey(Value(bytes), "settings");
        if (i == 3) preset->setValueForKey(Value(), "resizeMode");  // absent, not 0
        folder->addToMany("presets", preset);
        if (i % 2 == 0) empty->addToMany("presets", preset);
        // i % 3 gives 0, 1, 2, 0, 1, 2, 0 effects, six in all, and some presets have two with
        // orders 0 and 1. The damage cases rely on an order of 1 being in the file.
        for (int e = 0; e < static_cast<int>(i % 3); ++e) {
            const auto effect = context.insertNewObject("Effect");
            effect->setValueForKey("CIGaussianBlur", "identifier");
            effect->setValueForKey(e, "order");
            effect->setToOne("preset", preset);
        }
        presets.push_back(preset);
    }
    const auto last = context.insertNewObject("Preset");
    last->setValueForKey(strings[7], "name");
    for (int r = 0; r < 3; ++r) {
        const auto recording = context.insertNewObject("Recording");
        recording->setValueForKey("/movies/clip " + std::to_string(r) + ".mov", "filename");
        const auto log = context.insertNewObject("LogEntry");
        log->setValueForKey("done", "summary");
        log->setValueForKey(r == 1, "success");
        log->setValueForKey(platform::Date{600000000.25 + r}, "timestamp");
        log->setToOne("recording", recording);
        // This is a second relationship, set explicitly beside the entry's own link to the
        // recording.
        recording->setToOne("lastLogEntry", log);
        // The third recording gets no job, so its to-one end stays empty in the file.
        if (r < 2) {
            const auto job = context.insertNewObject("Job");
            job->setValueForKey(42.5f, "progress");
            job->setToOne("using", presets[static_cast<size_t>(r)]);
            job->setToOne("forRecording", recording);
        }
    }
}

TEST_F(StoreFileTest, AGraphReadsBackEqualInAFreshProcess) {
    std::string written;
    {
        const auto context = open();
        buildGraph(*context);
        context->save();
        // Dumped after the save, so the text holds permanent identifiers, and before the context
        // goes away at the end of the block.
        written = dumpGraph(*context);
    }
    // The helper is another process and shares no memory with this one, so equal dumps prove that
    // the file alone carries the graph.
    const auto child = run({STORE_TEST_HELPER, "dump", path_});
    ASSERT_EQ(child.status, 0);
    // Loading patches the recordings' absent flag; everything else is as written.
    std::string expected = written;
    // The text being replaced is 19 characters long. The loop ends because the replacement no
    // longer contains what it searches for.
    for (size_t at; (at = expected.find("removeWhenDone=null")) != std::string::npos;) {
        expected.replace(at, 19, "removeWhenDone=bool:NO");
    }
    EXPECT_EQ(child.output, expected);
    // Guards the comparison itself: the graph must really have held an absent number and a filled
    // inverse, or equal dumps would say little about them.
    EXPECT_NE(written.find("resizeMode=null"), std::string::npos);
    EXPECT_NE(written.find("currentJob=[x-coredata://"), std::string::npos);

    const auto again = open();
    EXPECT_EQ(dumpGraph(*again), expected);
    const auto recordings = again->executeFetchRequest(FetchRequest("Recording"));
    ASSERT_EQ(recordings.size(), 3u);
    // The fetch hook ran once for an object that came from the file.
    EXPECT_EQ(std::dynamic_pointer_cast<Recording>(recordings[0])->awakenedFromFetch, 1);
    // Both ends of every pair are there after loading, also the ends that are not in the file.
    const auto job = recordings[0]->toOne("currentJob");
    ASSERT_NE(job, nullptr);
    // Follows the pair from the recording to its job and back, then on to the preset that lists
    // the job.
    EXPECT_EQ(job->toOne("forRecording"), recordings[0]);
    EXPECT_TRUE(job->toOne("using")->toManyContains("usedInJob", job.get()));
    const auto folders =
        again->executeFetchRequest(FetchRequest("Folder", store::Predicate::equals("factoryFolder", true)));
    ASSERT_EQ(folders.size(), 1u);
    for (const auto& preset : folders[0]->toMany("presets")) {
        EXPECT_TRUE(preset->toManyContains("inFolders", folders[0].get()));
    }
    // Loading changes nothing the file holds, so only the patched recordings need saving.
    EXPECT_EQ(again->updatedObjects().size(), 3u);
    // What loading does is not an edit by the user, so there must be nothing to undo.
    EXPECT_FALSE(again->undoManager()->canUndo());
}

TEST_F(StoreFileTest, TheFirstSaveOfANewStoreWritesItsFileSoItsIdentityStays) {
    std::string uuid;
    {
        auto context = open();
        // A new store reports no changes, yet the save below must still write: the UUID so far
        // exists only in memory, and each opening without a file would get another one.
        EXPECT_FALSE(context->hasChanges());
        uuid = context->storeUUID();
        context->save();  // nothing changed, but the store has no file yet
        ASSERT_EQ(::access(path_.c_str(), F_OK), 0);
        struct stat before {};
        ::stat(path_.c_str(), &before);
        context->save();  // now the file holds the graph: nothing is written
        struct stat after {};
        ::stat(path_.c_str(), &after);
        // A save that writes puts a newly created file in place of the old one, so an unchanged
        // inode number shows that the second save wrote nothing.
        EXPECT_EQ(before.st_ino, after.st_ino);
    }
    auto again = open();
    EXPECT_EQ(again->storeUUID(), uuid);
}

TEST_F(StoreFileTest, TheFileIsOneDocumentThatStandardXmlToolsRead) {
    {
        const auto context = open();
        buildGraph(*context);
        context->save();
    }
    // Parses with Python's strict XML reader and prints the root tag, the format, the number of
    // objects and a folder's name, all found without the store's own code.
    const auto parsed = run({"/usr/bin/python3", "-c",
                             "import sys, xml.etree.ElementTree as E\n"
                             "root = E.parse(sys.argv[1]).getroot()\n"
                             "print(root.tag, root.get('format'), len(root.findall('object')),"
                             " root.find(\"object[@entity='Folder']/string[@name='name']\").text)",
                             path_});
    ASSERT_EQ(parsed.status, 0);
    // The 24 objects are 2 folders, 8 presets, 6 effects, 3 recordings, 3 log entries and 2 jobs.
    // The folder's name comes out with its markup characters unescaped.
    EXPECT_EQ(parsed.output, "store 1 24 Factory <&> \"presets\"\n");
    const std::string text = readText(path_);
    // rfind() with position 0 can match only at the very start, so this tests the prefix without
    // searching the whole text.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<store format=\"1\" uuid=\"", 0), 0u);
    // Numbers are written with the few digits that read back to the same value in their own type:
    // the float nearest to 0.1 appears as 0.1, not as the longer decimal of its double value.
    EXPECT_NE(text.find("<float name=\"aspectRatio\">0.1</float>"), std::string::npos);
    EXPECT_NE(text.find("<float name=\"aspectRatio\">1.3333334</float>"), std::string::npos);
    EXPECT_NE(text.find("<double name=\"rate\">0.1</double>"), std::string::npos);
    EXPECT_NE(text.find("<date name=\"timestamp\">600000000.25</date>"), std::string::npos);
    // Some of the names hold characters that XML 1.0 cannot carry even when escaped, such as NUL,
    // and these are stored as base64.
    EXPECT_NE(text.find("<string name=\"name\" encoding=\"base64\">"), std::string::npos);
}

TEST_F(StoreFileTest, IdentifiersStayStableAndAreNeverReusedAfterDeletes) {
    std::vector<std::string> uris;
    {
        const auto context = open();
        for (int i = 0; i < 3; ++i) context->insertNewObject("Preset");
        context->save();
        for (const auto& preset : context->allObjects("Preset")) uris.push_back(preset->uriRepresentation());
        const std::string base = "x-coredata://" + context->storeUUID() + "/Preset/p";
        EXPECT_EQ(uris, (std::vector<std::string>{base + "1", base + "2", base + "3"}));
        // Deletes keys 3 and 2, the highest ones, and leaves only key 1 in the file.
        context->deleteObject(context->objectForURI(uris[2]));
        context->deleteObject(context->objectForURI(uris[1]));
        context->save();
    }
    const auto context = open();
    EXPECT_NE(context->objectForURI(uris[0]), nullptr);
    EXPECT_EQ(context->objectForURI(uris[1]), nullptr);
    EXPECT_EQ(context->objectForURI(uris[2]), nullptr);
    const auto fresh = context->insertNewObject("Preset");
    context->save();
    // The next key is read from the file and not worked out from the objects present. Taking the
    // highest key plus one would give p2 here, and a URI kept for the deleted preset would
    // suddenly name another object.
    EXPECT_EQ(fresh->uriRepresentation(), "x-coredata://" + context->storeUUID() + "/Preset/p4");
    EXPECT_EQ(context->objectForURI(uris[0])->uriRepresentation(), uris[0]);
}

TEST_F(StoreFileTest, ASaveAfterLoadingKeepsUnchangedObjectsAndRewritesChangedOnes) {
    {
        const auto context = open();
        buildGraph(*context);
        context->save();
    }
    // Formatted by hand: other spellings, comments and white space the reader accepts.
    std::string text = readText(path_);
    // Changes the first match only, so each edit touches one object. The assertion leaves just the
    // lambda when the text is missing, but the test is still marked as failed.
    auto replace = [&](const std::string& from, const std::string& to) {
        const auto at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
    };
    replace("<boolean name=\"factoryFolder\">1</boolean>", "<boolean name=\"factoryFolder\"> true </boolean>");
    replace(" <object entity=\"Effect\"", "<!-- effects -->\n\n    <object entity=\"Effect\"");
    replace("<float name=\"progress\">42.5</float>", "<float name=\"progress\">\n  4.25e1\n</float>");
    text += "<!-- a note after the end: </store> -->\n";
    // Text the lenient parser takes but strict tools refuse: such objects are written anew.
    replace("<string name=\"summary\">done", "<string name=\"summary\">&bogus; \x01done");
    platform::writeFileAtomically(path_, std::string_view(text));

    std::string expected;
    {
        const auto context = open();
        // Of the objects edited by hand, the changes below touch a job and an effect. The folder
        // and the log entry are not touched, so the save alone decides how to treat their odd
        // spelling.
        const auto job = context->allObjects("Job")[0];
        job->setValueForKey(99.0f, "progress");
        const auto effect = context->allObjects("Effect")[0];
        const auto preset = effect->toOne("preset");
        // Counted before the delete, which must take exactly one effect out of the preset's set.
        const size_t effects = preset->toMany("effects").size();
        context->deleteObject(effect);
        context->save();
        expected = dumpGraph(*context);
        EXPECT_EQ(preset->toMany("effects").size() + 1, effects);
    }
    const auto child = run({STORE_TEST_HELPER, "dump", path_});
    ASSERT_EQ(child.status, 0);
    EXPECT_EQ(child.output, expected);
    // The dump shows the bits of a double. 99 is 1.546875 * 64, so the exponent field is 1023 + 6
    // = 0x405 and the fraction begins with 8c.
    EXPECT_NE(expected.find("progress=real:4058c00000000000"), std::string::npos);  // 99
    // The blanks around "true" are still there, so the unchanged folder was copied as it stood and
    // not formatted again.
    EXPECT_NE(readText(path_).find("<boolean name=\"factoryFolder\"> true </boolean>"), std::string::npos);
    // The unknown entity and the control character were read as literal text, and they survive the
    // rewrite as the same value.
    EXPECT_NE(expected.find(exactText(Value("&bogus; \x01done"))), std::string::npos);
    // The strict parser would have stopped at both of them, so its success shows that the log
    // entry was written anew although no test code changed it.
    const auto strict =
        run({"/usr/bin/python3", "-c", "import sys, xml.etree.ElementTree as E; E.parse(sys.argv[1])", path_});
    EXPECT_EQ(strict.status, 0);
}

// Each case damages a good store file; loading must name the file and the problem.
TEST_F(StoreFileTest, DamagedFilesRaiseAClearErrorAndChangeNothing) {
    {
        const auto context = open();
        buildGraph(*context);
        context->save();
    }
    const std::string good = readText(path_);
    // Works on a copy, so each case carries a single kind of damage. A missing search text is
    // reported, and the check keeps replace() from throwing on the impossible position.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) text.replace(at, from.size(), to);
        return text;
    };
    // Skips the six characters of the attribute's opening and takes the 36 characters of the
    // UUID's text.
    const std::string uuid = good.substr(good.find("uuid=\"") + 6, 36);
    struct Case {
        const char* what;
        std::string text;
        const char* problem;
        const char* reasonPart;
    };
    // The rows go from damage to the text as a whole, through a wrong root, version or schema, to
    // values and links that contradict each other. 4294967296 is 2 to the 32nd. Jobs 1 and 2
    // exist, so a next key of 2 is too low. Letting job 2 name recording 1 gives that recording
    // two jobs, though its end is to-one. The binary row states its length because its first byte
    // is a NUL.
    const Case cases[] = {
        {"empty", "", "truncated", "is empty"},
        {"cut in half", good.substr(0, good.size() / 2), "truncated", "ends before its document is complete"},
        {"last tag cut", good.substr(0, good.size() - 4), "truncated", "ends before its document is complete"},
        {"not XML", "Hello, this is not a store\n", "not-xml", "is not a well-formed XML document"},
        {"binary junk", std::string("\x00\x01\x02\xff\xfe bplist00", 15), "not-xml", "is not a well-formed XML"},
        {"two roots", good + "<store/>", "not-xml", "more than one root element"},
        {"repeated attribute", replaced("entity=\"Folder\"", "entity=\"Folder\" entity=\"Job\""), "not-xml",
         "<object> repeats the attribute entity"},
        {"other document", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>", "not-a-store",
         "its root element is <plist>"},
        {"no format", replaced("format=\"1\"", "formet=\"1\""), "not-a-store", "no store format number"},
        {"newer version", replaced("format=\"1\"", "format=\"2\""), "newer-version",
         "newer version of Pellux (store format 2; this version reads format 1)"},
        {"bad UUID", replaced(uuid, "not-a-uuid"), "not-a-store", "no valid store UUID"},
        {"unknown entity", replaced("entity=\"Folder\"", "entity=\"Album\""), "wrong-schema",
         "unknown entity \"Album\""},
        {"unknown attribute", replaced("<string name=\"filename\">", "<string name=\"path\">"), "wrong-schema",
         "Recording has no attribute \"path\""},
        {"wrong type", replaced("<float name=\"progress\">42.5</float>", "<string name=\"progress\">42.5</string>"),
         "wrong-schema", "Job.progress is stored as string, the model has float"},
        {"bad number", replaced("<float name=\"progress\">42.5", "<float name=\"progress\">42,5"), "bad-value",
         "bad value for Job.progress of Job p1 (not a number)"},
        {"integer out of range", replaced("<integer32 name=\"order\">1", "<integer32 name=\"order\">4294967296"),
         "bad-value", "outside the 32-bit range"},
        {"bad base64", replaced("<binary name=\"settings\">", "<binary name=\"settings\">*"), "bad-value",
         "(not base64)"},
        {"missing object", replaced("<relationship name=\"using\">1<", "<relationship name=\"using\">99<"),
         "inconsistent", "Job p1 naming Preset p99 in using, which the file does not hold"},
        {"object twice",
         replaced(" <object entity=\"LogEntry\" key=\"1\">",
                  " <object entity=\"LogEntry\" key=\"2\"></object>\n <object entity=\"LogEntry\" key=\"1\">"),
         "bad-value", "holds LogEntry p2 twice"},
        {"key beyond next key",
         replaced("<entity name=\"Job\" nextKey=\"3\"/>", "<entity name=\"Job\" nextKey=\"2\"/>"), "inconsistent",
         "holds Job p2 at or beyond the entity's next key 2"},
        {"to-one naming two", replaced("<relationship name=\"using\">1<", "<relationship name=\"using\">1 2<"),
         "bad-value", "names 2 objects in the to-one Job.using"},
        {"one recording for two jobs",
         replaced("<relationship name=\"forRecording\">2<", "<relationship name=\"forRecording\">1<"), "inconsistent",
         "claiming Recording p1 in currentJob"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::writeFileAtomically(path_, std::string_view(c.text));
        // Built here and not with open(), because the context has to be examined after addStore()
        // has thrown.
        auto context = ManagedObjectContext::create(makeModel());
        try {
            context->addStore(path_);
            ADD_FAILURE() << "the damaged file was accepted";
        } catch (const Exception& e) {
            EXPECT_EQ(e.name(), store::kStoreOpenException);
            // The reason has to start with the path, so the prefix is tested at position 0; the
            // rest is checked for the part that names the problem.
            EXPECT_EQ(e.reason().rfind("The store file " + path_ + " ", 0), 0u) << e.reason();
            EXPECT_NE(e.reason().find(c.reasonPart), std::string::npos) << e.reason();
            // The short code in userInfo lets a caller tell the kinds of damage apart without
            // reading the message.
            EXPECT_EQ(e.userInfo().at(store::kStoreProblemKey), Value(c.problem)) << e.reason();
        }
        // No half-loaded graph, and nothing that could overwrite the file.
        EXPECT_FALSE(context->hasStore());
        EXPECT_EQ(context->index().size(), 0u);
        // Gives the context something to save. With no store attached the save must throw, and the
        // damaged file must keep its exact bytes.
        context->insertNewObject("Folder");
        EXPECT_THROW(context->save(), Exception);
        EXPECT_EQ(readText(path_), c.text);
    }
}

// Damage at random places (a fixed seed): every file either loads whole or raises the open
// error, and a file that loads saves again.
TEST_F(StoreFileTest, FilesDamagedAtRandomLoadWholeOrRaiseTheOpenError) {
    {
        const auto context = open();
        buildGraph(*context);
        context->save();
    }
    const std::string good = readText(path_);
    std::uint32_t seed = 12345;
    // A linear congruential generator: with the fixed seed each run makes the same files, so a
    // failing round can be repeated. Its lowest bits repeat after a short period, which is why
    // eight are shifted away before the remainder. `below` must not be 0.
    auto random = [&](std::uint32_t below) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % below;
    };
    // Mostly characters that matter to the format, plus a NUL and a byte that is never valid in
    // UTF-8. Elements are one byte wide, so sizeof gives their number.
    const char replacements[] = {'<', '>', '&', '"', '/', '0', '9', ' ', '\0', '\xff', 'x', '='};
    int loaded = 0;
    for (int round = 0; round < 300; ++round) {
        std::string text = good;
        // One to three edits, each of which overwrites a character, cuts out 1 to 40 characters or
        // inserts one. erase() stops at the end of the text, so a cut near the end is in range.
        const int edits = 1 + static_cast<int>(random(3));
        for (int e = 0; e < edits; ++e) {
            const auto at = random(static_cast<std::uint32_t>(text.size()));
            switch (random(3)) {
                case 0:
                    text[at] = replacements[random(sizeof replacements)];
                    break;
                case 1:
                    text.erase(at, 1 + random(40));
                    break;
                default:
                    text.insert(at, 1, replacements[random(sizeof replacements)]);
                    break;
            }
        }
        platform::writeFileAtomically(path_, std::string_view(text));
        auto context = ManagedObjectContext::create(makeModel());
        try {
            context->addStore(path_);
            // Saving belongs inside the try: a file that loads but cannot be saved would raise an
            // exception with another name and fail the assertion below.
            context->save();
            ++loaded;
        } catch (const Exception& e) {
            ASSERT_EQ(e.name(), store::kStoreOpenException) << e.reason();
            // A refused file must leave no objects behind, however far the reader had got.
            ASSERT_EQ(context->index().size(), 0u);
        }
    }
    // Both outcomes have to occur; if each file were refused, or none, the rounds would have
    // tested only one of the two paths.
    EXPECT_GT(loaded, 0);
    EXPECT_LT(loaded, 300);
}

TEST_F(StoreFileTest, AFailedSaveKeepsTheChangesAndTemporaryIdentities) {
    const std::string inner = folder_ + "/inner";
    ASSERT_EQ(::mkdir(inner.c_str(), 0755), 0);
    // Set before open(), which reads path_ when it is called.
    path_ = inner + "/Pellux.xml";
    const auto context = open();
    const auto preset = context->insertNewObject("Preset");
    const std::string temporary = preset->uriRepresentation();
    // The folder is still empty, since opening a new store writes nothing, so rmdir() succeeds and
    // the save has nowhere to put its file.
    ASSERT_EQ(::rmdir(inner.c_str()), 0);
    try {
        context->save();
        ADD_FAILURE() << "saved into a missing folder";
    } catch (const Exception& e) {
        EXPECT_EQ(e.name(), store::kStoreSaveException);
        EXPECT_NE(e.reason().find(path_), std::string::npos);
    }
    // A failed save must leave the object as it was: inserted, with the temporary URI it had
    // before and still found under it.
    EXPECT_EQ(preset->uriRepresentation(), temporary);
    EXPECT_TRUE(preset->isInserted());
    EXPECT_EQ(context->objectForURI(temporary), preset);
    ASSERT_EQ(::mkdir(inner.c_str(), 0755), 0);
    // With the folder back, the same context saves what it kept; nothing has to be entered again.
    context->save();
    EXPECT_FALSE(preset->objectID().isTemporary());
    // The key tried by the failed save is not given out again.
    EXPECT_EQ(preset->objectID().key(), 2u);
}

TEST_F(StoreFileTest, AProcessKilledWhileItSavesLeavesThePreviousFileWhole) {
    constexpr int kPresets = 20000;  // about 60 MB: the second save takes a while to write
    // The watch is set before the helper starts, so no file creation can be missed. Non-blocking
    // mode lets the later drain stop when the queue is empty.
    int inotifyFd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(inotifyFd, 0);
    ASSERT_GE(::inotify_add_watch(inotifyFd, folder_.c_str(), IN_CREATE), 0);
    int output = -1;
    int input = -1;
    const pid_t pid = spawn({STORE_TEST_HELPER, "big-save", path_, std::to_string(kPresets)}, output, &input);
    ASSERT_GT(pid, 0);
    // "saved" ends the first save; the second starts when told, so its temporary file is the
    // next one the folder sees.
    std::string line;
    // Reading one byte at a time leaves anything after the newline in the pipe. If the helper dies
    // early, read() returns 0 and the incomplete line fails the assertion.
    char c;
    while (line != "saved\n" && ::read(output, &c, 1) == 1) line += c;
    ASSERT_EQ(line, "saved\n");
    // Kept as the exact text the file must still have after the kill.
    const std::string firstVersion = readText(path_);
    char events[8192];
    // Throws away the events of the first save, whose own temporary file would otherwise trigger
    // the kill too early. The helper is waiting for its input, so no new ones arrive meanwhile.
    while (::read(inotifyFd, events, sizeof events) > 0) {
    }
    ASSERT_EQ(::write(input, "go\n", 3), 3);
    bool killed = false;
    bool finished = false;
    while (!killed && !finished) {
        pollfd fds[2] = {{inotifyFd, POLLIN, 0}, {output, POLLIN, 0}};
        // A minute without any event counts as failure and leaves both flags false, which the
        // assertion after the loop reports.
        if (::poll(fds, 2, 60000) <= 0) break;
        // Looked at before the helper's output, so when both are ready the new file wins and the
        // kill is still tried.
        if (fds[0].revents & POLLIN) {
            const ssize_t n = ::read(inotifyFd, events, sizeof events);
            // One read can return several events of different sizes. Each is a fixed header
            // followed by `len` bytes of padded name, and the step has to add both or the next
            // header would be read from the middle of a name.
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                // A `len` of 0 means that no name follows. The .tmp ending marks the file a save
                // writes to before it takes the final name, so at this moment the second save has
                // begun.
                if (!killed && event->len > 0 && std::string_view(event->name).ends_with(".tmp")) {
                    ::kill(pid, SIGKILL);
                    killed = true;
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        } else if (fds[1].revents != 0) {
            finished = true;  // the second save ended (or the helper died) before its file appeared
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(output);
    ::close(input);
    ::close(inotifyFd);
    ASSERT_TRUE(killed) << (finished ? "the helper ended first" : "no temporary file appeared");
    // Proves that the signal ended the helper. Had it finished its save just before the kill, it
    // would show a normal exit and the test would have nothing to say about an interrupted write.
    ASSERT_TRUE(WIFSIGNALED(status));
    // The file under its name is the first save's, whole, and loads.
    EXPECT_EQ(readText(path_), firstVersion);
    // Opens normally although the interrupted save may have left its temporary file beside the
    // store.
    const auto context = open();
    const auto presets = context->allObjects("Preset");
    ASSERT_EQ(presets.size(), static_cast<size_t>(kPresets));
    // Each preset must still have the counter from the first save. Asserting inside the loop stops
    // at the first difference and avoids thousands of failure messages.
    for (const auto& preset : presets) ASSERT_EQ(preset->valueForKey("counter"), Value(1));
}

}  // namespace
