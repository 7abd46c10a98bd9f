// Only OS-independent code: files through stdio streams, requests through the
// HTTP client.
#include "update/delta_download.h"

#include "support/file_stream.h"
#include "support/http_date.h"
#include "support/log.h"
#include "support/system.h"
#include "update/block_index.h"
#include "update/block_match.h"
#include "update/byte_ranges.h"
#include "update/update_attempt.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <vector>

namespace {

// At most this many ranges go into one request: a Range header of some
// hundred bytes, which every server and proxy takes.
constexpr std::size_t rangesPerRequest = 32;
// An index larger than this is not read (a 2 GB build in 1 KiB blocks needs 24 MiB).
constexpr std::uint64_t largestIndex = 32u << 20;

bool seekTo(std::FILE* file, std::uint64_t offset) {
    return offset <= static_cast<std::uint64_t>(LONG_MAX) &&
           std::fseek(file, static_cast<long>(offset), SEEK_SET) == 0;
}

// The block index, read into memory.
class IndexRequest : public HttpRequest {
  public:
    IndexRequest() { logsUnexpectedStatus = false; }
    bool onBodyStart() override { return !(announcedLength && *announcedLength > largestIndex); }
    bool onData(const unsigned char* bytes, std::uint32_t count) override {
        if (bytes_.size() + count > largestIndex)
            return false;
        bytes_.insert(bytes_.end(), bytes, bytes + count);
        return true;
    }
    const std::vector<unsigned char>& bytes() const { return bytes_; }

  private:
    std::vector<unsigned char> bytes_;
};

// One request for some of the missing ranges; each part goes where it belongs
// in `output`, and what arrived is noted in `received`.
class RangesRequest : public HttpRequest {
  public:
    RangesRequest(std::FILE* output, std::uint64_t total, std::vector<ByteRange>& received)
        : output_(output), total_(total), received_(received) {}

    bool onBodyStart() override {
        if (!partialContent) {
            wholeFile_ = true; // the server ignores ranges, or the build changed
            return false;
        }
        std::optional<std::string> boundary =
            contentType ? byteRangesBoundary(*contentType) : std::nullopt;
        std::optional<ContentRange> single =
            contentRange ? parseContentRange(*contentRange) : std::nullopt;
        reader_.emplace(boundary, single, total_,
                        [this](std::uint64_t offset, const unsigned char* bytes,
                               std::size_t count) { return write(offset, bytes, count); });
        return reader_->problem().empty();
    }

    bool onData(const unsigned char* bytes, std::uint32_t count) override {
        return count == 0 || (reader_ && reader_->feed(bytes, count));
    }

    bool onComplete() override { return reader_ && reader_->finished(); }

    bool wholeFile() const { return wholeFile_; }
    std::string problem() const { return reader_ ? reader_->problem() : ""; }
    std::uint64_t fetched() const { return fetched_; }

  private:
    bool write(std::uint64_t offset, const unsigned char* bytes, std::size_t count) {
        if (!seekTo(output_, offset) || std::fwrite(bytes, 1, count, output_) != count)
            return false;
        fetched_ += count;
        if (!received_.empty() && received_.back().last + 1 == offset)
            received_.back().last = offset + count - 1;
        else
            received_.push_back({offset, offset + count - 1});
        return true;
    }

    std::FILE* output_;
    std::uint64_t total_;
    std::vector<ByteRange>& received_;
    std::optional<ByteRangesReader> reader_;
    bool wholeFile_ = false;
    std::uint64_t fetched_ = 0;
};

std::string rangeList(const std::vector<ByteRange>& ranges) {
    std::string list;
    for (const ByteRange& range : ranges)
        list += (list.empty() ? "" : ",") + std::to_string(range.first) + "-" +
                std::to_string(range.last);
    return list;
}

bool covers(std::vector<ByteRange> received, const std::vector<ByteRange>& wanted) {
    std::sort(received.begin(), received.end(),
              [](const ByteRange& a, const ByteRange& b) { return a.first < b.first; });
    std::vector<ByteRange> joined;
    for (const ByteRange& range : received) {
        if (!joined.empty() && range.first <= joined.back().last + 1)
            joined.back().last = std::max(joined.back().last, range.last);
        else
            joined.push_back(range);
    }
    return std::all_of(wanted.begin(), wanted.end(), [&](const ByteRange& want) {
        return std::any_of(joined.begin(), joined.end(), [&](const ByteRange& have) {
            return have.first <= want.first && want.last <= have.last;
        });
    });
}

// Copies the blocks the installed file holds to where the new build has them.
bool copyReusedBlocks(const BlockIndex& index, const DeltaPlan& plan, std::FILE* installed,
                      std::FILE* output) {
    std::vector<unsigned char> block(index.blockSize);
    for (std::size_t number = 0; number < plan.source.size(); ++number) {
        if (!plan.source[number])
            continue;
        std::uint32_t size = index.sizeOf(number);
        if (!seekTo(installed, *plan.source[number]) ||
            std::fread(block.data(), 1, size, installed) != size ||
            !seekTo(output, static_cast<std::uint64_t>(number) * index.blockSize) ||
            std::fwrite(block.data(), 1, size, output) != size)
            return false;
    }
    return true;
}

bool hashMatches(const std::string& path, const BlockIndex& index) {
    FileStream file(openFile(path, "rb"));
    if (!file)
        return false;
    Sha256 hash;
    std::vector<unsigned char> buffer(1 << 16);
    std::uint64_t length = 0;
    while (std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file.get())) {
        hash.update(buffer.data(), got);
        length += got;
    }
    return !std::ferror(file.get()) && length == index.length && hash.finish() == index.fileHash;
}

std::optional<std::string> notUsed(const char* why) {
    logInfo("Differential update not used (%s): fetching the whole file.\n", why);
    return std::nullopt;
}

// The steps after the index: plan, copy, fetch, check.
std::optional<std::string> assemble(const DeltaRequest& request, TemporaryFile& output,
                                    const BlockIndex& index, const std::string& lastModified,
                                    std::uint64_t indexBytes) {
    FileStream installed(openFile(request.installedPath, "rb"));
    if (!installed)
        return notUsed("no installed viewer to take blocks from");
    std::optional<DeltaPlan> plan = planDelta(index, installed.get());
    if (!plan)
        return notUsed("the installed viewer can not be read");
    if (plan->reusedBytes == 0)
        return notUsed("the installed viewer holds none of the build's blocks");

    FileStream out(output.openStream());
    if (!out || !copyReusedBlocks(index, *plan, installed.get(), out.get()))
        return notUsed("the blocks of the installed viewer could not be copied");
    installed.reset();

    std::vector<ByteRange> received;
    std::uint64_t fetched = 0;
    for (const std::vector<ByteRange>& group : groupRanges(plan->missing, rangesPerRequest)) {
        RangesRequest get(out.get(), index.length, received);
        get.ranges = rangeList(group);
        get.resumeIfRange = lastModified;
        request.open(get);
        bool complete = get.send(u"GET", request.path);
        fetched += get.fetched();
        if (get.wholeFile())
            return notUsed(get.status == 200
                               ? "the server does not serve ranges of this build"
                               : "the server answered the ranges with another status");
        if (!complete)
            return notUsed(get.problem().empty() ? "a range did not arrive"
                                                 : get.problem().c_str());
    }
    if (!covers(received, plan->missing))
        return notUsed("a range did not arrive");
    if (std::fclose(out.release()) != 0)
        return notUsed("the build could not be written");
    if (!hashMatches(output.path(), index))
        return notUsed("the built file does not match the block index");
    if (request.publishedHash != nullptr)
        *request.publishedHash = index.fileHash;

    std::uint64_t total = fetched + indexBytes;
    noteDownloaded(total);
    logInfo("Differential update: fetched %llu of %llu bytes (%.1f %%), %llu from the installed "
            "viewer.\n",
            static_cast<unsigned long long>(total), static_cast<unsigned long long>(index.length),
            index.length > 0
                ? 100.0 * static_cast<double>(total) / static_cast<double>(index.length)
                : 0.0,
            static_cast<unsigned long long>(plan->reusedBytes));
    return lastModified;
}

} // namespace

std::optional<std::string> buildByDelta(const DeltaRequest& request, TemporaryFile& output) {
    if (!output.created())
        return std::nullopt;
    std::optional<BuildHead> head = request.head;
    if (!head) {
        HttpHeadRequest asked;
        request.open(asked);
        if (asked.send(u"HEAD", request.path))
            head = BuildHead{asked.lastModified};
    }
    if (!head || !head->lastModified)
        return notUsed("the server gives no Last-Modified of the build");

    IndexRequest get;
    request.open(get);
    if (!get.send(u"GET", request.path + u".blocks"))
        return notUsed(get.status == 404 ? "no block index beside the build"
                                         : "the block index could not be fetched");
    // The index is published after the build: an older one describes another build.
    std::optional<std::int64_t> built = parseHttpDate(*head->lastModified);
    std::optional<std::int64_t> indexed =
        get.lastModified ? parseHttpDate(*get.lastModified) : std::nullopt;
    if (!built || !indexed || *indexed < *built)
        return notUsed("the block index is older than the build");
    std::string problem;
    std::optional<BlockIndex> index =
        parseBlockIndex(get.bytes().data(), get.bytes().size(), problem);
    if (!index)
        return notUsed(problem.c_str());
    return assemble(request, output, *index, *head->lastModified, get.bytes().size());
}
