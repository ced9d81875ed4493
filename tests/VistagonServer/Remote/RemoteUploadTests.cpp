/*
 * Sends photos and videos to the media route and checks the answers, what the backend keeps, and
 * that no file stays behind in the upload folder. Whole requests go through the fixture's HTTP
 * client; tests that need a half-sent, chunked or oversized body write the bytes themselves over a
 * raw TLS connection. SetUp starts the server and pairs a phone, whose token the uploads carry.
 * The last test measures memory growth while a large file streams, with a gauge that depends on
 * whether the address sanitizer is compiled in.
 */
#include "tests/VistagonServer/Remote/RemoteServerFixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/VistagonServer/Remote/RawTlsConnection.h"
#include "tests/support/Eventually.h"

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's runtime has it; GCC ships no header for it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace vistagon::remote {
namespace {

namespace asio = boost::asio;
using test::RawTlsConnection;
using test::RemoteServerFixture;

class RemoteUploadTests : public RemoteServerFixture {
protected:
    void SetUp() override {
        startServer();
        token = pairPhone();
    }

    // An absent type leaves the header out altogether, which is a different case from a type the
    // server does not take.
    HttpClientResponse upload(const std::optional<std::string>& contentType, std::string body) {
        auto headers = bearer(token);
        if (contentType)
            headers.set("Content-Type", *contentType);
        return request(HttpClientMethod::post, "/api/v1/media", headers, std::move(body));
    }

    // The iterator throws for a folder that does not exist, so a missing folder is answered as
    // zero files first.
    std::size_t filesBeingUploaded() const {
        if (!std::filesystem::exists(folder / "Uploads"))
            return 0;
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder / "Uploads"),
                                                      std::filesystem::directory_iterator()));
    }

    // The length is text of the caller's choosing and need not match what is sent afterwards.
    // "Connection: close" asks the server to end the connection after its answer, which gives
    // readAll() an end to read to.
    std::string head(const std::string& contentLength) const {
        return "POST /api/v1/media HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token
               + "\r\nConnection: close\r\nContent-Type: video/mp4\r\nContent-Length: " + contentLength + "\r\n\r\n";
    }

    std::string token;
};

TEST_F(RemoteUploadTests, AcceptedTypesAreKeptWithTheirKindAndExtension) {
    // The second and third cases show that the type is compared without regard to case and that
    // its parameters are ignored.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"image/jpeg", "photo", ".jpg"},
        {"IMAGE/PNG", "photo", ".png"},
        {"image/jpeg; charset=utf-8", "photo", ".jpg"},
        {"image/heic", "photo", ".heic"},
        {"image/heif", "photo", ".heif"},
        {"video/quicktime", "video", ".mov"},
        {"video/mp4", "video", ".mp4"},
    };
    for (const auto& [type, kind, extension] : cases) {
        SCOPED_TRACE(type);
        const auto answer = upload(type, "picture bytes");
        ASSERT_EQ(answer.status, 200) << answer.body;
        // Compares the raw start of the body, for the first case {"kind":"photo","mediaID":"m-,
        // because decoding would hide a change in the order or spelling of the keys.
        EXPECT_EQ(answer.body.find(R"({"kind":")" + kind + R"(","mediaID":"m-)"), 0u) << answer.body;
        const auto media = RemoteCoding::decode<RemoteMediaUpload>(answer.body);
        const auto kept = backend->media().at(media.mediaID);
        EXPECT_EQ(kept.extension(), extension);
        EXPECT_EQ(vistagon::test::readFile(kept), "picture bytes");
    }
    EXPECT_EQ(filesBeingUploaded(), 0u);
    struct stat status {};
    ASSERT_EQ(::stat((folder / "Uploads").c_str(), &status), 0);
    // The mask drops the file type and keeps the permission and special bits: only the owner may
    // list or enter the folder.
    EXPECT_EQ(status.st_mode & 07777, 0700u);
}

TEST_F(RemoteUploadTests, RefusedUploadsLeaveNoFile) {
    const std::string unsupported = "Send a JPEG, HEIC, or PNG photo, or a QuickTime or MP4 video.";
    EXPECT_EQ(RemoteCoding::decode<RemoteError>(upload("image/gif", "GIF89a").body).message(), unsupported);
    EXPECT_EQ(RemoteCoding::decode<RemoteError>(upload(std::nullopt, "bytes").body).message(), unsupported);
    const auto empty = upload("image/png", "");
    EXPECT_EQ(empty.status, 400);
    EXPECT_EQ(RemoteCoding::decode<RemoteError>(empty.body).message(), "The request has no file.");

    // Here the type and body are acceptable and the backend is what refuses. The server passes the
    // reason on as a 404 and still has to remove the received file. The failure is cleared
    // afterwards so that it cannot decide the later cases.
    backend->setFailure(RemoteError(RemoteError::Reason::unknownMedia, "That photo is gone."));
    const auto notKept = upload("image/png", "png bytes");
    EXPECT_EQ(notKept.status, 404);
    backend->setFailure(std::nullopt);
    EXPECT_EQ(filesBeingUploaded(), 0u);

    backend->setAcceptsMedia(false);
    // A GIF would be refused for its type as well, so getting the message about Settings shows
    // that the switch is looked at before the type.
    const auto off = upload("image/gif", "x");
    EXPECT_EQ(off.status, 403);
    EXPECT_EQ(RemoteCoding::decode<RemoteError>(off.body).message(),
              "Photos and videos from phones are turned off in Vistagon's Settings.");
    // The server does not keep the backend alive: once the fixture lets go of it, uploads are
    // answered with 503.
    backend.reset();
    EXPECT_EQ(upload("image/png", "x").status, 503);
    EXPECT_EQ(filesBeingUploaded(), 0u);
}

TEST_F(RemoteUploadTests, ADeclaredLengthOver16GiBIsRefusedBeforeAnyFileIsMade) {
    RawTlsConnection over(server->port());
    // 16 × 1024³ is 17179869184, so this is one byte more. No body is sent at all; the refusal
    // rests on the declared length alone.
    over.write(head("17179869185"));
    const auto answer = over.readAll();
    EXPECT_EQ(answer.rfind("HTTP/1.1 400", 0), 0u) << answer;
    EXPECT_NE(answer.find(R"({"message":"The file is larger than 16 GiB.","reason":"unsupportedMedia"})"),
              std::string::npos);
    EXPECT_EQ(filesBeingUploaded(), 0u);

    // Exactly 16 GiB passes the check: the file is made, and removed when the phone gives up.
    RawTlsConnection exact(server->port());
    exact.write(head("17179869184"));
    // Far fewer bytes than promised, so the upload stays unfinished and its file can be seen
    // before the connection is dropped.
    exact.write(std::string(100'000, 'x'));
    ASSERT_TRUE(vistagon::test::eventually([&] { return filesBeingUploaded() == 1; }));
    exact.hangUp();
    EXPECT_TRUE(vistagon::test::eventually([&] { return filesBeingUploaded() == 0; }));
    // An upload cut off halfway must not be handed to the backend.
    EXPECT_TRUE(backend->media().empty());
}

TEST_F(RemoteUploadTests, AStreamedBodyIsRefusedAtThePieceThatCrossesTheCap) {
    auto small = configuration();
    small.maxUploadSize = 1000;
    // The cap is part of the configuration, so it takes a new server. The token from SetUp still
    // has to work there, as both servers use the same folder. The port may differ, which is why it
    // is read again for each connection.
    serverAwait(server->stop());
    startServer(small);
    const auto chunked = "POST /api/v1/media HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token
                         + "\r\nConnection: close\r\nContent-Type: video/mp4\r\nTransfer-Encoding: chunked\r\n\r\n";
    // A chunk is its size in hexadecimal, a line break, the data and another line break: 600 bytes
    // are announced as 258, 401 as 191 and 400 as 190.
    const auto chunk = [](std::size_t size) {
        std::ostringstream hex;
        hex << std::hex << size;
        return hex.str() + "\r\n" + std::string(size, 'v') + "\r\n";
    };
    // No length is declared, so only the count of what arrives can refuse: one byte over the cap is refused and
    // the file already begun is removed; exactly the cap is kept.
    for (const auto& [second, status] : {std::pair{401u, "HTTP/1.1 400"}, std::pair{400u, "HTTP/1.1 200"}}) {
        SCOPED_TRACE(second);
        RawTlsConnection connection(server->port());
        connection.write(chunked + chunk(600));
        // Waiting for the file proves that the first chunk was taken and writing had begun, so the
        // refusal can only come from the second.
        ASSERT_TRUE(vistagon::test::eventually([&] { return filesBeingUploaded() == 1; }));
        connection.write(chunk(second) + "0\r\n\r\n");
        const auto answer = connection.readAll();
        EXPECT_EQ(answer.rfind(status, 0), 0u) << answer;
        // Waited for, because the answer can reach the phone before the file has been removed or
        // moved away.
        EXPECT_TRUE(vistagon::test::eventually([&] { return filesBeingUploaded() == 0; }));
        if (second == 401u) {
            EXPECT_NE(answer.find("The file is larger than 16 GiB."), std::string::npos) << answer;
        }
    }
    // Only the second round left anything with the backend, and its size shows that both chunks
    // were written.
    ASSERT_EQ(backend->media().size(), 1u);
    EXPECT_EQ(std::filesystem::file_size(backend->media().begin()->second), 1000u);
}

TEST_F(RemoteUploadTests, AChunkedBodyIsCountedAsItArrives) {
    RawTlsConnection connection(server->port());
    // Chunks of 5 and 6 bytes, then the empty one that ends the body. The kept file must hold the
    // 11 bytes of data and none of the sizes or line breaks around them.
    connection.write("POST /api/v1/media HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token
                     + "\r\nConnection: close\r\nContent-Type: image/png\r\nTransfer-Encoding: "
                       "chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
    const auto answer = connection.readAll();
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    ASSERT_EQ(backend->media().size(), 1u);
    EXPECT_EQ(vistagon::test::readFile(backend->media().begin()->second), "hello world");
}

#if defined(__SANITIZE_ADDRESS__)
// Under the address sanitizer, streaming takes over ten minutes a gibibyte, and the resident peak counts its
// quarantine of freed chunks. The allocator's live bytes, sampled while the file streams, show any copy of the file
// held at once, so a smaller file proves the same.
constexpr std::uint64_t streamedSize = 64UL * 1024 * 1024;
// A quarter of 64 MiB is 16 MiB: room for buffers, but not for one copy of the file.
constexpr std::uint64_t growthBound = streamedSize / 4;

// The largest growth of the allocator's live bytes while it runs.
class MemoryGrowth {
public:
    // The thread is started in the body, when the members it uses are already initialized. It
    // alone writes peak_, so the separate load and store lose nothing.
    MemoryGrowth() : start_(__sanitizer_get_current_allocated_bytes()) {
        sampler_ = std::thread([this] {
            while (!done_) {
                const std::size_t now = __sanitizer_get_current_allocated_bytes();
                peak_ = std::max(peak_.load(), now);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~MemoryGrowth() { stop(); }
    // Can be called more than once, as the destructor does: after the first join the thread is no
    // longer joinable. The destructor's call matters when the test leaves early, since destroying
    // a joinable thread ends the process. A peak below the start gives 0 and not a wrapped
    // unsigned number.
    std::uint64_t stop() {
        done_ = true;
        if (sampler_.joinable())
            sampler_.join();
        return peak_ > start_ ? peak_ - start_ : 0;
    }

private:
    const std::size_t start_;
    std::atomic<std::size_t> peak_{0};
    std::atomic<bool> done_{false};
    std::thread sampler_;
};
#else
constexpr std::uint64_t streamedSize = 1024UL * 1024 * 1024;
// Half of 1 GiB is 512 MiB, so a single whole copy of the file would go over it.
constexpr std::uint64_t growthBound = streamedSize / 2;

// The growth of this process's resident peak while it runs.
class MemoryGrowth {
public:
    MemoryGrowth() {
        // Resets the peak, so that what follows is measured alone.
        {
            // Writing 5 sets the peak back to the present resident size. The inner scope closes
            // the stream, and so flushes the write, before the starting value is read.
            std::ofstream clear("/proc/self/clear_refs");
            clear << "5";
        }
        start_ = peakKiB();
    }
    // The kernel reports KiB; the result is turned into bytes to be comparable with growthBound.
    std::uint64_t stop() const {
        const auto peak = peakKiB();
        return peak > start_ ? (peak - start_) * 1024 : 0;
    }

private:
    // The line reads like "VmHWM:   123456 kB". Dropping the six characters of the label leaves
    // blanks, which stoull skips, and a number, after which it stops at the unit.
    static std::uint64_t peakKiB() {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("VmHWM:", 0) == 0)
                return std::stoull(line.substr(6));
        return 0;
    }
    std::uint64_t start_ = 0;
};
#endif

TEST_F(RemoteUploadTests, AGibibyteStreamsThroughWithFlatMemory) {
    const auto source = folder / "big.mp4";
    {
        const int descriptor = ::open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(descriptor, 0);
        // Sparse: reads as zeros without taking the disk space twice.
        ASSERT_EQ(::ftruncate(descriptor, static_cast<off_t>(streamedSize)), 0);
        const std::string tail = "the end";
        // The text is seven bytes long and lands on the last seven of the file, so the size stays
        // as set. Finding it at the end of the kept copy shows that the stream arrived whole to
        // its last byte.
        ASSERT_EQ(::pwrite(descriptor, tail.data(), tail.size(), static_cast<off_t>(streamedSize - 7)), 7);
        ::close(descriptor);
    }
    // Made after the source file and stopped right after the upload, so that neither the
    // preparation nor the checks below are counted.
    MemoryGrowth memory;
    // Atomic because the callback can run on the phone's loop thread while this thread waits and
    // later reads the value.
    std::atomic<double> progress{0};
    const auto answer = phone.await(client(token).upload(source, "video/mp4", [&](double done) { progress = done; }));
    const auto grown = memory.stop();
    RecordProperty("grownKiB", std::to_string(grown / 1024));
    EXPECT_EQ(answer.kind, RemoteMediaUpload::Kind::video);
    const auto kept = backend->media().at(answer.mediaID);
    EXPECT_EQ(std::filesystem::file_size(kept), streamedSize);
    std::ifstream file(kept, std::ios::binary);
    file.seekg(-7, std::ios::end);
    std::string tail(7, '\0');
    file.read(tail.data(), 7);
    EXPECT_EQ(tail, "the end");
    EXPECT_EQ(progress.load(), 1.0);
    // Both ends live in this process: neither may hold the file in memory.
    EXPECT_LT(grown, growthBound) << "memory grew by " << grown / 1024 << " KiB";
}

}  // namespace
}  // namespace vistagon::remote
