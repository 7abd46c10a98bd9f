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
#include "update/download.h"
#include "update/index_request.h"
#include "update/install_download.h"
#include "update/kept_index.h"
#include "update/ordered_build.h"
#include "update/update_attempt.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// At most this many ranges go into one request: a Range header of some
// hundred bytes, which every server and proxy takes.
constexpr std::size_t rangesPerRequest = 32;

// One request for some of the missing ranges; each part goes where it belongs
// in the build, and what arrived is noted in `received`.
class RangesRequest : public HttpRequest {
  public:
    RangesRequest(OrderedBuild& build, std::uint64_t total, std::vector<ByteRange>& received)
        : build_(build), total_(total), received_(received) {}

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
        if (!build_.writeAt(offset, bytes, count))
            return false;
        fetched_ += count;
        if (!received_.empty() && received_.back().last + 1 == offset)
            received_.back().last = offset + count - 1;
        else
            received_.push_back({offset, offset + count - 1});
        return true;
    }

    OrderedBuild& build_;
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

// The plan from the installed build's kept index when there is one for the
// installed file; the rolling scan of the installed file when there is none,
// or when blocks moved (bytes were inserted or removed), which only a scan finds.
std::optional<DeltaPlan> planFor(const BlockIndex& index, const std::string& installedPath,
                                 std::FILE* installed) {
    if (std::optional<BlockIndex> kept =
            readKeptIndex(installedPath, fileStatus(installedPath).size)) {
        std::optional<DeltaPlan> plan = planFromIndexes(index, *kept);
        if (plan && (kept->length == index.length || plan->missingBytes == 0))
            return plan;
    }
    return planDelta(index, installed);
}

constexpr char notAsIndexed[] = "the built file does not match the block index";

std::optional<DeltaBuild> notUsed(const char* why) {
    logInfo("Differential update not used (%s): fetching the whole file.\n", why);
    return std::nullopt;
}

// Why the index's build length is not the build's: nothing may be written for
// a length other than the one the server announces, nor beyond the largest viewer.
const char* lengthProblem(const BlockIndex& index, const BuildHead& head) {
    if (index.length > largestViewerDownload)
        return "the block index describes a build larger than any viewer";
    if (!head.length)
        return "the server gives no length of the build";
    if (*head.length != index.length)
        return "the block index describes a build of another length";
    return nullptr;
}

// The steps after the index: plan, then the build written in order from the
// installed viewer's blocks and the fetched ranges, then its check.
std::optional<DeltaBuild> assemble(const DeltaRequest& request, TemporaryFile& output,
                                   const BlockIndex& index, const std::string& lastModified,
                                   std::uint64_t indexBytes) {
    FileStream installed(openFile(request.installedPath, "rb"));
    if (!installed)
        return notUsed("no installed viewer to take blocks from");
    // Read and written in large pieces (see OrderedBuild).
    std::setvbuf(installed.get(), nullptr, _IONBF, 0);
    std::optional<DeltaPlan> plan = planFor(index, request.installedPath, installed.get());
    if (!plan)
        return notUsed("the installed viewer can not be read");
    if (plan->reusedBytes == 0)
        return notUsed("the installed viewer holds none of the build's blocks");

    FileStream out(output.openStream());
    if (!out)
        return notUsed("the blocks of the installed viewer could not be copied");
    std::setvbuf(out.get(), nullptr, _IONBF, 0);
    OrderedBuild build(index, *plan, installed.get(), out.get());
    std::vector<ByteRange> received;
    std::uint64_t fetched = 0;
    for (const std::vector<ByteRange>& group : groupRanges(plan->missing, rangesPerRequest)) {
        RangesRequest get(build, index.length, received);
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
    if (!build.copyRest())
        return notUsed("the blocks of the installed viewer could not be copied");
    installed.reset();
    if (std::fclose(out.release()) != 0)
        return notUsed("the build could not be written");
    if (!build.fetchedAsIndexed())
        return notUsed(notAsIndexed);
    return DeltaBuild{lastModified,         index,
                      build.markerKnown(),  build.firstMarker(),
                      fetched + indexBytes, plan->reusedBytes};
}

// The block index at `path` + ".blocks", read into `get`.
bool askForIndex(const std::function<void(HttpRequest&)>& open, const std::u16string& path,
                 IndexRequest& get) {
    open(get);
    return get.send(u"GET", path + u".blocks");
}

} // namespace

std::optional<DeltaBuild> buildByDelta(const DeltaRequest& request, TemporaryFile& output) {
    if (!output.created())
        return std::nullopt;
    std::optional<BuildHead> head = request.head;
    if (!head) {
        HttpHeadRequest asked;
        request.open(asked);
        if (asked.send(u"HEAD", request.path))
            head = BuildHead{asked.lastModified, asked.announcedLength};
    }
    if (!head || !head->lastModified)
        return notUsed("the server gives no Last-Modified of the build");

    IndexRequest get;
    bool arrived = askForIndex(request.open, request.path, get);
    std::string problem;
    std::optional<BlockIndex> index =
        arrived ? parseBlockIndex(get.bytes().data(), get.bytes().size(), problem) : std::nullopt;
    if (request.published != nullptr)
        *request.published = PublishedIndex{true, index};
    if (!arrived)
        return notUsed(get.status == 404 ? "no block index beside the build"
                                         : "the block index could not be fetched");
    // The index is published after the build: an older one describes another build.
    std::optional<std::int64_t> built = parseHttpDate(*head->lastModified);
    std::optional<std::int64_t> indexed =
        get.lastModified ? parseHttpDate(*get.lastModified) : std::nullopt;
    if (!built || !indexed || *indexed < *built)
        return notUsed("the block index is older than the build");
    if (!index)
        return notUsed(problem.c_str());
    // The index alone says how much is written: an index that names one block
    // over and over could otherwise fill the disk before the final check.
    if (const char* why = lengthProblem(*index, *head))
        return notUsed(why);
    return assemble(request, output, *index, *head->lastModified, get.bytes().size());
}

bool confirmDeltaBuild(const DeltaBuild& built, const std::string& path,
                       const std::optional<Sha256Digest>& checkedHash, bool passed) {
    std::optional<Sha256Digest> hash = checkedHash;
    // Where the check takes no hash (Windows), a build it passed is taken as
    // the index's: each fetched block matched the index as it arrived, and the
    // installed viewer's blocks were matched when the update was planned.
    if (!hash && !passed)
        hash = hashOfFile(path);
    if ((hash || !passed) && hash != built.index.fileHash) {
        notUsed(notAsIndexed);
        return false;
    }
    const BlockIndex& index = built.index;
    noteDownloaded(built.fetchedBytes);
    logInfo("Differential update: fetched %llu of %llu bytes (%.1f %%), %llu from the installed "
            "viewer.\n",
            static_cast<unsigned long long>(built.fetchedBytes),
            static_cast<unsigned long long>(index.length),
            index.length > 0 ? 100.0 * static_cast<double>(built.fetchedBytes) /
                                   static_cast<double>(index.length)
                             : 0.0,
            static_cast<unsigned long long>(built.reusedBytes));
    return true;
}

std::optional<BlockIndex> fetchBlockIndex(const std::function<void(HttpRequest&)>& open,
                                          const std::u16string& path) {
    IndexRequest get;
    std::string problem;
    if (!askForIndex(open, path, get))
        return std::nullopt;
    return parseBlockIndex(get.bytes().data(), get.bytes().size(), problem);
}
