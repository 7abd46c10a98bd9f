// A fast test file server for the benchmarks: the framed fssrv protocol of
// file_server.py (greeting, "mtime" and the file read), without its fault
// switches, with the file's frames handed to the kernel many at a time (writev).
//   file_server --root DIR [--port 5798] [--address 127.0.0.1]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::uint16_t mtimeCommand = 516;
constexpr std::uint16_t readFileCommand = 403;
// The two status bytes bring a full frame to 30000, an even length, so only the last frame of a
// file can need a fill byte.
constexpr std::size_t largestData = 29998; // status and data: a payload of 30000 bytes
// With at most three pieces per frame, one write takes up to 192, below the 1024 that Linux
// accepts in a call.
constexpr std::size_t framesPerWrite = 64;
constexpr char documentRoot[] = "/srv/www/htdocs/";
// Nineteen characters and the terminating null fill the array exactly, and all 20 bytes are sent.
constexpr char greetingAnswer[20] = "fssrv fast server 1";

// Set by main before the first connection thread starts and only read after that, so it needs no
// lock.
std::string rootFolder;

// recv may deliver less than asked, so this loops until `count` bytes are in. A closed connection
// and an error both give false.
bool readExact(int fd, void* buffer, std::size_t count) {
    auto* at = static_cast<char*>(buffer);
    while (count > 0) {
        ssize_t got = recv(fd, at, count, 0);
        if (got <= 0)
            return false;
        at += got;
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

// Changes the caller's array while it works. If 5 bytes of pieces sized 2 and 8 were sent, the
// first is skipped and the second moves on by 3, leaving 5.
bool sendAll(int fd, iovec* pieces, int count) {
    while (count > 0) {
        ssize_t sent = writev(fd, pieces, count);
        if (sent < 0)
            return false;
        auto left = static_cast<std::size_t>(sent);
        // The comparison includes equality so that empty pieces, such as the absent fill byte of
        // an even frame, are skipped. Otherwise the loop would keep writing nothing.
        while (count > 0 && left >= pieces->iov_len) {
            left -= pieces->iov_len;
            ++pieces;
            --count;
        }
        if (count > 0) {
            pieces->iov_base = static_cast<char*>(pieces->iov_base) + left;
            pieces->iov_len -= left;
        }
    }
    return true;
}

// Low byte first: 30000 is 0x7530 and goes out as 30 75. The length must fit in 16 bits.
void putLength(unsigned char* out, std::size_t length) {
    out[0] = static_cast<unsigned char>(length & 0xFF);
    out[1] = static_cast<unsigned char>(length >> 8);
}

// The fill byte is not counted in the length: a payload of 5 bytes announces 5 but takes 2 + 5 + 1
// = 8 on the wire.
bool sendFrame(int fd, const void* payload, std::size_t length) {
    unsigned char head[2];
    putLength(head, length);
    static const char fill = 0;
    iovec pieces[3] = {
        {head, 2}, {const_cast<void*>(payload), length}, {const_cast<char*>(&fill), length % 2}};
    return sendAll(fd, pieces, 3);
}

// The local file for a server path, or empty when it lies outside the root.
std::string localPath(const std::string& name) {
    std::size_t rootLength = sizeof documentRoot - 1;
    // Two dots anywhere refuse the name, even within a plain file name such as "a..b".
    if (name.compare(0, rootLength, documentRoot) != 0 || name.find("..") != std::string::npos)
        return {};
    return rootFolder + "/" + name.substr(rootLength);
}

// The stamp and tag text only delimit the path and are not compared with anything. A malformed
// request, a refused path and a missing file all get "-1".
bool answerMtime(int fd, const std::string& second) {
    // "<stored stamp> <path> tag: '<tag text>'"
    std::size_t blank = second.find(' ');
    std::size_t tag = second.rfind(" tag: '");
    std::string name = blank == std::string::npos || tag == std::string::npos || tag < blank
                           ? std::string()
                           : second.substr(blank + 1, tag - blank - 1);
    std::string path = localPath(name);
    struct stat info {};
    std::string answer = !path.empty() && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)
                             ? std::to_string(info.st_mtime) + "\n"
                             : "-1\n";
    return sendFrame(fd, answer.data(), answer.size());
}

// A missing file is a normal reply with status 2 and keeps the connection going. False means that
// the mapping or sending failed, and serve then ends the connection.
bool sendFile(int fd, const std::string& name) {
    std::string path = localPath(name);
    int file = path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    // The size must fit the four bytes the header has for it.
    if (file < 0 || fstat(file, &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size > UINT32_MAX) {
        if (file >= 0)
            close(file);
        unsigned char missing[8] = {2, 0, 0, 0, 0, 0, 0, 0};
        return sendFrame(fd, missing, sizeof missing);
    }
    auto size = static_cast<std::size_t>(info.st_size);
    const unsigned char* content = nullptr;
    // mmap refuses a length of zero, so an empty file has no mapping and is answered by the header
    // alone.
    if (size > 0) {
        void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file, 0);
        if (mapped == MAP_FAILED) {
            close(file);
            return false;
        }
        madvise(mapped, size, MADV_SEQUENTIAL);
        content = static_cast<const unsigned char*>(mapped);
    }
    // The mapping stays valid after its descriptor is closed.
    close(file);

    unsigned char header[8] = {0, 0};
    auto size32 = static_cast<std::uint32_t>(size);
    std::memcpy(header + 2, &size32, 4); // little-endian, as this machine
    // The header carries the first two content bytes, so the data frames start at offset 2. A file
    // of 30000 bytes thus needs the header and one full frame of 29998.
    header[6] = size > 0 ? content[0] : 0;
    header[7] = size > 1 ? content[1] : 0;
    bool ok = sendFrame(fd, header, sizeof header);

    // Each data frame: length, status 0, up to 29998 bytes straight from the
    // mapping, and a fill byte when the payload is odd.
    static const unsigned char zeros[2] = {0, 0};
    // The pieces point into this vector, so it gets its full size up front and is never resized.
    // Its slots are reused once sendAll has returned.
    std::vector<unsigned char> heads(framesPerWrite * 4);
    std::vector<iovec> pieces;
    pieces.reserve(framesPerWrite * 3);
    std::size_t at = size < 2 ? size : 2;
    while (ok && at < size) {
        pieces.clear();
        for (std::size_t frame = 0; frame < framesPerWrite && at < size; ++frame) {
            std::size_t data = std::min(largestData, size - at);
            unsigned char* head = heads.data() + frame * 4;
            putLength(head, data + 2);
            head[2] = head[3] = 0;
            pieces.push_back({head, 4});
            pieces.push_back({const_cast<unsigned char*>(content + at), data});
            if (data % 2)
                pieces.push_back({const_cast<unsigned char*>(zeros), 1});
            at += data;
        }
        ok = sendAll(fd, pieces.data(), static_cast<int>(pieces.size()));
    }
    if (size > 0)
        munmap(const_cast<unsigned char*>(content), size);
    return ok;
}

// Reads two greeting bytes without checking their value, answers them, then handles one request at
// a time until a read or reply fails. The descriptor is left for the calling thread to close.
void serve(int fd) {
    unsigned char greeting[2];
    if (!readExact(fd, greeting, 2) || send(fd, greetingAnswer, 20, MSG_NOSIGNAL) != 20)
        return;
    // The largest length, 65535, is odd and brings a fill byte, so a request can take 65536 bytes.
    std::vector<char> payload(65536 + 1);
    for (;;) {
        unsigned char head[2];
        if (!readExact(fd, head, 2))
            return;
        std::size_t length = head[0] | (std::size_t{head[1]} << 8);
        // The fill byte of an odd payload must be consumed too, or it would be taken for the start
        // of the next length.
        if (!readExact(fd, payload.data(), length + length % 2))
            return;
        if (length < 2)
            return;
        // The masks undo the sign extension of char: 403 arrives as 93 01, and 93 would be
        // negative where char is signed.
        std::uint16_t code = static_cast<std::uint16_t>(payload[0] & 0xFF) |
                             static_cast<std::uint16_t>((payload[1] & 0xFF) << 8);
        std::string texts(payload.data() + 2, length - 2);
        std::size_t nul = texts.find('\0');
        std::string first = texts.substr(0, nul);
        std::string second;
        // Without a second null the computed count is far larger than the text, and substr then
        // takes everything that remains.
        if (nul != std::string::npos)
            second = texts.substr(nul + 1, texts.find('\0', nul + 1) - nul - 1);
        bool ok;
        if (code == mtimeCommand && first == "mtime") {
            ok = answerMtime(fd, second);
        } else if (code == readFileCommand) {
            // The request names folder and file separately, and joined they must begin with
            // documentRoot.
            ok = sendFile(fd, first + "/" + second);
        } else {
            // Status 1 in two bytes, then the text. sizeof includes the terminating null, which is
            // sent as well.
            static const char unknown[] = "\1\0unknown command";
            ok = sendFrame(fd, unknown, sizeof unknown);
        }
        if (!ok)
            return;
    }
}

} // namespace

int main(int argc, char** argv) {
    const char* address = "127.0.0.1";
    int port = 5798;
    // Options are read in pairs: an unknown name is skipped with its value, and a last option
    // without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        if (option == "--root")
            rootFolder = argv[i + 1];
        else if (option == "--port")
            port = std::atoi(argv[i + 1]);
        else if (option == "--address")
            address = argv[i + 1];
    }
    if (rootFolder.empty()) {
        std::fprintf(stderr, "usage: file_server --root DIR [--port N] [--address A]\n");
        return 2;
    }
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    // Lets a restarted server bind the port while connections of the previous run still linger in
    // TIME_WAIT.
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<std::uint16_t>(port));
    if (inet_pton(AF_INET, address, &where.sin_addr) != 1 ||
        bind(listener, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
        listen(listener, 8) != 0) {
        std::perror("file_server");
        return 1;
    }
    std::printf("listening on %s:%d\n", address, port);
    // Output to a pipe is buffered, so without the flush a waiting script would not see that the
    // server is ready.
    std::fflush(stdout);
    for (;;) {
        int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        // The descriptor is captured by value because the loop moves on at once. The detached
        // thread owns it and closes it when serve returns.
        std::thread([connection] {
            serve(connection);
            close(connection);
        }).detach();
    }
}
