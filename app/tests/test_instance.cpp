// The single-instance hand-over over its real socket in a temporary runtime
// folder: who listens, what arrives, and what is refused.
#include "zvInstance.h"

#include "zvDispatcher.h"
#include "zvTempFolder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char* Name = "Test.Instance";

// Each test gets a fresh folder as XDG_RUNTIME_DIR, so the socket of one test cannot be found by
// the next. Several copies of the program are played within one process, each by its own endpoint
// and its own slot in received.
class InstanceTest : public ::testing::Test {
protected:
    TTempFolder runtime{"zv-instance"};
    // Indexed by the copy number given to Into. Each entry is the item list of one hand-over, so a
    // test can tell which copy was reached and how often.
    std::vector<TStringList> received[3];

    void SetUp() override {
        MarkMainThread();
        ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    }
    void TearDown() override { ::unsetenv("XDG_RUNTIME_DIR"); }

    std::string Folder() const { return runtime / Name; }
    std::string Socket() const { return Folder() + "/handover"; }

    // The lambda holds this, so no endpoint may outlive the fixture. The endpoints are locals of
    // the test bodies and therefore go first.
    THandOverReceiver Into(int copy) {
        return [this, copy](const TStringList& items) { received[copy].push_back(items); };
    }
    // The receiver posts to the main thread; run what it posted.
    void Drain() {
        while (WaitForMainThreadWork(0))
            ProcessMainThreadQueue();
    }
    // There are three outcomes. True means a running copy took the items. False with an endpoint
    // means this copy now listens. False without one means it runs alone, as when the other copy
    // never answers. The queue is drained before returning, so received can be checked at once.
    bool Activate(TRunMode mode, const TStringList& items, int copy,
                  std::unique_ptr<TInstanceEndpoint>& endpoint) {
        bool handed = ActivatePreviousInstance(Name, mode, items, Into(copy), endpoint);
        Drain();
        return handed;
    }
};

TEST_F(InstanceTest, ASecondCopyHandsItsFolderAndArgumentsToTheFirst) {
    std::unique_ptr<TInstanceEndpoint> first, second;
    EXPECT_FALSE(Activate(rmFileCompare, {"/start", "a.txt", "b.txt"}, 0, first));
    ASSERT_TRUE(first);
    struct stat st {};
    ASSERT_EQ(::stat(Folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Items keep their blanks and quotes: nothing is split again.
    const TStringList items = {"/home/u", "/x/with blank.txt", "\"q\".txt", "--lro"};
    EXPECT_TRUE(Activate(rmFileCompare, items, 1, second));
    EXPECT_FALSE(second);
    // Exactly one entry, because the items the first copy was started with are not delivered to
    // its own receiver.
    ASSERT_EQ(received[0].size(), 1u);
    EXPECT_EQ(received[0][0], items);

    // Once the first copy has gone, the socket is gone with it and the next copy listens.
    first.reset();
    EXPECT_FALSE(Activate(rmFileCompare, items, 1, second));
    EXPECT_TRUE(second);
}

// The hand-over is not symmetric: a folder comparison passes by a file comparison that listens,
// while a file comparison hands over to a folder comparison.
TEST_F(InstanceTest, AFolderComparisonTakesOverFromAFileComparison) {
    std::unique_ptr<TInstanceEndpoint> files, folders, third;
    ASSERT_FALSE(Activate(rmFileCompare, {"/"}, 0, files));
    ASSERT_TRUE(files);
    // The folder comparison does not hand over to the file comparison: it listens itself.
    EXPECT_FALSE(Activate(rmFolderCompare, {"/", "A", "B"}, 1, folders));
    ASSERT_TRUE(folders);
    EXPECT_TRUE(received[0].empty());
    // A third copy in file mode goes to the folder comparison.
    EXPECT_TRUE(Activate(rmFileCompare, {"/", "a", "b"}, 2, third));
    // The endpoint of copy 0 is still alive here, so this shows that the socket path now leads to
    // copy 1 alone.
    EXPECT_TRUE(received[0].empty());
    ASSERT_EQ(received[1].size(), 1u);
    EXPECT_EQ(received[1][0], (TStringList{"/", "a", "b"}));
    // The file comparison ending leaves the folder comparison's socket alone.
    files.reset();
    EXPECT_TRUE(Activate(rmFolderCompare, {"/", "C"}, 2, third));
    EXPECT_EQ(received[1].size(), 2u);
}

TEST_F(InstanceTest, AStaleSocketIsReplacedAndASilentCopyIsNotWaitedForEver) {
    // Called for its effect: bind creates the socket file but no folders, so the folder has to
    // exist first.
    ASSERT_FALSE(InstanceSocketFolder(Name).empty());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path with its closing NUL has to fit into sun_path, which has 108 bytes on Linux, so the
    // temporary folder must not lie too deep.
    std::strcpy(address.sun_path, Socket().c_str());
    {
        // A copy that listened once and died without removing its socket.
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        // Closing a bound socket leaves its file behind. Nobody listens on it, so a connect is
        // refused although the path exists.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    std::unique_ptr<TInstanceEndpoint> endpoint;
    EXPECT_FALSE(Activate(rmFileCompare, {"/", "a", "b"}, 0, endpoint));
    EXPECT_TRUE(endpoint);
    // Gives the path up again. The bind below would fail with "address in use" if the socket file
    // were still there.
    endpoint.reset();

    // A copy that listens but never answers: the sender runs as its own
    // instance and leaves that copy's socket alone.
    int hung = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(::bind(hung, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // With a backlog the kernel completes connections that nobody accepts. The sender therefore
    // connects and then waits for an answer that never comes, unlike the stale socket above, where
    // connecting fails.
    ASSERT_EQ(::listen(hung, 4), 0);
    EXPECT_FALSE(Activate(rmFileCompare, {"/", "a", "b"}, 0, endpoint));
    EXPECT_FALSE(endpoint);
    struct stat st {};
    EXPECT_EQ(::lstat(Socket().c_str(), &st), 0);
    ::close(hung);
}

// Connects as a raw client and says what came back before the receiver closed.
std::string Exchange(const std::string& path, const std::string& send) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return "<no connection>";
    }
    // MSG_NOSIGNAL turns a peer that has already closed into an error instead of a SIGPIPE that
    // would end the test program. The shutdown that follows tells the receiver that no more bytes
    // come, so a short frame ends there.
    if (!send.empty()) (void)!::send(fd, send.data(), send.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    std::string got;
    char buffer[64];
    pollfd p{fd, POLLIN, 0};
    // The five seconds apply to each wait, not to the whole exchange. End of stream, an error and
    // a timeout all end the loop and return what has arrived so far, so an empty result means
    // connected but not answered.
    while (::poll(&p, 1, 5000) > 0) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        got.append(buffer, size_t(n));
    }
    ::close(fd);
    return got;
}

// Layout: the mark, a 4-byte item count, then a 4-byte size and the bytes for each item, numbers
// in the byte order of the machine. Count and sizes are passed apart from the texts so that a
// frame can lie about them. Frame(2, {{1, "/"}, {3, "a.x"}}) gives 4 + 4 + 5 + 7 = 20 bytes.
std::string Frame(uint32_t count, const std::vector<std::pair<uint32_t, std::string>>& items) {
    std::string f = "ZVH1";
    f.append(reinterpret_cast<const char*>(&count), 4);
    for (const auto& [size, text] : items) {
        f.append(reinterpret_cast<const char*>(&size), 4);
        f += text;
    }
    return f;
}

TEST_F(InstanceTest, BadFramesAreDroppedUnanswered) {
    std::unique_ptr<TInstanceEndpoint> endpoint;
    ASSERT_FALSE(Activate(rmFolderCompare, {"/"}, 0, endpoint));
    ASSERT_TRUE(endpoint);
    // The receiver sends its mark and its mode before it judges the frame, so even a bad frame
    // gets this much. Only the good one is followed by a second mark and an "A".
    const std::string greeting = std::string("ZVH1") + char(rmFolderCompare);
    struct {
        const char* what;
        std::string frame;
        std::string answer;
    } cases[] = {
        {"good", Frame(2, {{1, "/"}, {3, "a.x"}}), greeting + "ZVH1A"},
        {"no items", Frame(0, {}), greeting},
        {"too many items", Frame(100000, {}), greeting},
        {"an item too long", Frame(1, {{1u << 30, "x"}}), greeting},
        {"a NUL in an item", Frame(1, {{3, std::string("a\0b", 3)}}), greeting},
        {"cut short", Frame(2, {{1, "/"}}), greeting},
        {"another program", "HELLO", greeting},
    };
    // All cases use the same endpoint, so each greeting also shows that the bad frame before it
    // did not stop the listening.
    for (const auto& c : cases) {
        EXPECT_EQ(Exchange(Socket(), c.frame), c.answer) << c.what;
        Drain();
    }
    ASSERT_EQ(received[0].size(), 1u);
    EXPECT_EQ(received[0][0], (TStringList{"/", "a.x"}));
}

TEST_F(InstanceTest, APeerOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs to run a client as another user";
    std::unique_ptr<TInstanceEndpoint> endpoint;
    ASSERT_FALSE(Activate(rmFileCompare, {"/"}, 0, endpoint));
    ASSERT_TRUE(endpoint);
    // Opened up so that the other user reaches the socket at all.
    ASSERT_EQ(::chmod(runtime.path().c_str(), 0755), 0);
    // Connecting needs search permission on the folders of the path and write permission on the
    // socket file. With these granted, a refusal has to come from the receiver itself.
    ASSERT_EQ(::chmod(Folder().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(Socket().c_str(), 0777), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // The group changes first, since setgid would fail once the root user is given up. The
        // child leaves through _exit so that it does not run the destructors and remove the
        // parent's temporary folder.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(99);
        const std::string got = Exchange(Socket(), Frame(2, {{1, "/"}, {3, "a.x"}}));
        // Another user must not even get the greeting, so only an empty answer counts as refused.
        _exit(got.empty() ? 0 : got == "<no connection>" ? 2 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the other user was answered, 2: it could not connect";
    Drain();
    EXPECT_TRUE(received[0].empty());
    // The next claim closes the folder again.
    EXPECT_EQ(InstanceSocketFolder(Name), Folder());
    struct stat st {};
    ASSERT_EQ(::stat(Folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(ForwardedCommandLine, TheSwitchRulesOfTheCommandLineApply) {
    struct {
        const char* what;
        TStringList items;
        // In each row item 0 is the folder and items 1 and 2 are the paths, empty where none was
        // given. Switches follow from item 3, in lower case and without their dashes or slash. So
        // "-notaswitch", "/ro" becomes "-notaswitch", "", "ro".
        TStringList forwarded;
        bool leftReadOnly, rightReadOnly;
    } cases[] = {
        {"no arguments", {"/w"}, {"/w", "", ""}, false, false},
        {"absolute paths stay paths",
         {"/w", "/home/a/x.txt", "/home/a/y.txt"},
         {"/w", "/home/a/x.txt", "/home/a/y.txt"},
         false,
         false},
        {"switches in three spellings, lower-cased",
         {"/w", "--LRO", "a", "/RRO", "-fv=Alpha", "b"},
         {"/w", "a", "b", "lro", "rro", "fv=alpha"},
         true,
         true},
        {"-fname takes its title",
         {"/w", "-fname", "Title", "a", "-fname", "T2", "b"},
         {"/w", "a", "b"},
         false,
         false},
        {"read-only both", {"/w", "a", "b", "/readonly"}, {"/w", "a", "b", "readonly"}, true, true},
        {"after -- all are paths", {"/w", "--", "--lro", "-ro"}, {"/w", "--lro", "-ro"}, false, false},
        {"a third path is dropped", {"/w", "a", "b", "c"}, {"/w", "a", "b"}, false, false},
        {"an unknown dash word is a path",
         {"/w", "-notaswitch", "/ro"},
         {"/w", "-notaswitch", "", "ro"},
         true,
         true},
    };
    for (const auto& c : cases) {
        const TStringList forwarded = ParseForwardedCommandLine(c.items);
        EXPECT_EQ(forwarded, c.forwarded) << c.what;
        // Both start as true, so a row that expects false passes only if the call really writes
        // false.
        bool left = true, right = true;
        ForwardedReadOnlySides(forwarded, left, right);
        EXPECT_EQ(left, c.leftReadOnly) << c.what;
        EXPECT_EQ(right, c.rightReadOnly) << c.what;
    }
}

} // namespace
