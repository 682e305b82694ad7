#include "references.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "common/ffmpeg_fixtures.h"
#include "common/test_support.h"

namespace corpus {

using testsupport::run;
using testsupport::shellQuote;

namespace {

using Fields = std::map<std::string, std::string>;

// ffprobe's "flat" output: key=value lines, strings in double quotes.
Fields parseFlat(const std::string& text) {
    Fields fields;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string value = line.substr(eq + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        fields[line.substr(0, eq)] = value;
    }
    return fields;
}

std::string field(const Fields& fields, const std::string& key) {
    auto found = fields.find(key);
    return found == fields.end() ? "" : found->second;
}

double rational(const std::string& text) {
    int num = 0, den = 0;
    if (std::sscanf(text.c_str(), "%d/%d", &num, &den) == 2 && den != 0) return static_cast<double>(num) / den;
    return 0;
}

std::string number(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", value);
    return text;
}

bool writeText(const std::filesystem::path& path, const Fields& fields) {
    std::filesystem::path partial = path.string() + ".part";
    {
        std::ofstream out(partial);
        for (const auto& [key, value] : fields) out << key << '=' << value << '\n';
        if (!out) return false;
    }
    std::error_code ec;
    std::filesystem::rename(partial, path, ec);
    return !ec;
}

Fields readText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return parseFlat(text.str());
}

// The key frame with the most compressed data among those of the first
// three seconds (the earlier one on a tie), from ffprobe's packet list.
double largestKeyFrame(const std::string& source, int videoIndex, double startTime) {
    std::string out = run("ffprobe -v error -select_streams " + std::to_string(videoIndex) +
                          " -read_intervals %+4 -show_entries packet=pts_time,dts_time,size,flags -of csv=p=0 " +
                          shellQuote(source))
                          .output;
    std::istringstream lines(out);
    std::string line;
    double best = 0;
    long bestSize = 0;
    while (std::getline(lines, line)) {
        char pts[64] = {}, dts[64] = {}, flags[16] = {};
        long size = 0;
        if (std::sscanf(line.c_str(), "%63[^,],%63[^,],%ld,%15s", pts, dts, &size, flags) != 4) continue;
        // Containers without presentation times (AVI) give the decoding time.
        const char* time = std::string(pts) != "N/A" ? pts : dts;
        if (std::string(time) == "N/A" || std::string(flags).find('K') == std::string::npos) continue;
        double moment = std::strtod(time, nullptr) - startTime;
        if (moment > 3.0) continue;
        if (size > bestSize) {
            bestSize = size;
            best = moment;
        }
    }
    return std::max(0.0, best);
}

// Whether the stream's first packet is a key frame (ffprobe's packet list).
bool startsWithAKeyFrame(const std::string& source, int videoIndex) {
    std::string out = run("ffprobe -v error -select_streams " + std::to_string(videoIndex) +
                          " -read_intervals %+#1 -show_entries packet=flags -of csv=p=0 " + shellQuote(source) +
                          " 2>/dev/null")
                          .output;
    return out.find('K') != std::string::npos;
}

// A recording cut inside a group of pictures: its first packet is no key
// frame and its first picture (ffprobe's decoded frames, in the order they
// come) neither a key nor an intra picture. Where its first such picture
// is; 0 for any other file (an edit list that starts at a B-picture has its
// key frame first in the packets).
double firstKeyFrameAfterACut(const std::string& source, int videoIndex, double startTime) {
    if (startsWithAKeyFrame(source, videoIndex)) return 0;
    std::string out = run("ffprobe -v error -select_streams " + std::to_string(videoIndex) +
                          " -read_intervals %+10 -show_entries frame=key_frame,pict_type,best_effort_timestamp_time "
                          "-of compact=p=0 " + shellQuote(source) + " 2>/dev/null")
                          .output;
    std::istringstream lines(out);
    bool first = true;
    for (std::string line; std::getline(lines, line);) {
        bool whole = line.find("key_frame=1") != std::string::npos || line.find("pict_type=I") != std::string::npos;
        size_t at = line.find("best_effort_timestamp_time=");
        if (at == std::string::npos) continue;
        if (first && whole) return 0;
        first = false;
        std::string time = line.substr(at + std::strlen("best_effort_timestamp_time="));
        if (whole && time.rfind("N/A", 0) != 0) return std::max(0.0, std::strtod(time.c_str(), nullptr) - startTime);
    }
    return 0;
}

double soundSecondsOf(const std::string& source, int audioIndex) {
    std::string out = run("ffmpeg -nostdin -v quiet -i " + shellQuote(source) + " -map 0:" + std::to_string(audioIndex) +
                          " -ac 1 -ar 8000 -f s16le - | wc -c")
                          .output;
    return std::strtod(out.c_str(), nullptr) / 16000.0;
}

MediaFacts computeFacts(const std::string& source) {
    MediaFacts facts;
    Fields probe = parseFlat(run("ffprobe -v error -show_entries stream=index,codec_type,width,height,sample_aspect_ratio,"
                                 "avg_frame_rate,r_frame_rate,sample_rate,channels,color_space:stream_disposition=attached_pic:"
                                 "stream_side_data=rotation:format=start_time -of flat " +
                                 shellQuote(source))
                                 .output);
    for (int i = 0;; ++i) {
        std::string prefix = "streams.stream." + std::to_string(i) + ".";
        std::string type = field(probe, prefix + "codec_type");
        if (type.empty()) break;
        if (type == "video" && !facts.hasVideo && field(probe, prefix + "disposition.attached_pic") != "1") {
            facts.hasVideo = true;
            facts.videoIndex = std::atoi(field(probe, prefix + "index").c_str());
            facts.width = std::atoi(field(probe, prefix + "width").c_str());
            facts.height = std::atoi(field(probe, prefix + "height").c_str());
            std::sscanf(field(probe, prefix + "sample_aspect_ratio").c_str(), "%d:%d", &facts.sarNum, &facts.sarDen);
            int rotation = std::atoi(field(probe, prefix + "side_data_list.side_data.0.rotation").c_str());
            facts.quarterTurn = std::abs(rotation) % 180 == 90;
            facts.colourSpace = field(probe, prefix + "color_space");
            facts.frameRate = rational(field(probe, prefix + "avg_frame_rate"));
            if (facts.frameRate <= 0 || facts.frameRate > 1000) facts.frameRate = rational(field(probe, prefix + "r_frame_rate"));
        }
        if (type == "audio" && facts.audioIndex < 0) {
            facts.audioIndex = std::atoi(field(probe, prefix + "index").c_str());
            facts.audioRate = std::atoi(field(probe, prefix + "sample_rate").c_str());
            facts.audioChannels = std::atoi(field(probe, prefix + "channels").c_str());
        }
    }
    double startTime = std::strtod(field(probe, "format.start_time").c_str(), nullptr);
    if (facts.hasVideo) facts.thumbnailMoment = largestKeyFrame(source, facts.videoIndex, startTime);
    if (facts.hasVideo) facts.wholeFrom = firstKeyFrameAfterACut(source, facts.videoIndex, startTime);
    if (facts.audioIndex >= 0) facts.soundSeconds = soundSecondsOf(source, facts.audioIndex);
    return facts;
}

Fields factsToFields(const MediaFacts& f) {
    return {{"hasVideo", std::to_string(f.hasVideo)},     {"videoIndex", std::to_string(f.videoIndex)},
            {"width", std::to_string(f.width)},           {"height", std::to_string(f.height)},
            {"sarNum", std::to_string(f.sarNum)},         {"sarDen", std::to_string(f.sarDen)},
            {"quarterTurn", std::to_string(f.quarterTurn)}, {"frameRate", number(f.frameRate)},
            {"audioIndex", std::to_string(f.audioIndex)}, {"audioRate", std::to_string(f.audioRate)},
            {"audioChannels", std::to_string(f.audioChannels)}, {"soundSeconds", number(f.soundSeconds)},
            {"thumbnailMoment", number(f.thumbnailMoment)}, {"colourSpace", f.colourSpace},
            {"firstWholePicture", number(f.wholeFrom)}};
}

MediaFacts factsFromFields(const Fields& fields) {
    auto integer = [&](const char* key) { return std::atoi(field(fields, key).c_str()); };
    auto real = [&](const char* key) { return std::strtod(field(fields, key).c_str(), nullptr); };
    MediaFacts f;
    f.hasVideo = integer("hasVideo") != 0;
    f.videoIndex = integer("videoIndex");
    f.width = integer("width");
    f.height = integer("height");
    f.sarNum = integer("sarNum");
    f.sarDen = integer("sarDen");
    f.quarterTurn = integer("quarterTurn") != 0;
    f.frameRate = real("frameRate");
    f.audioIndex = integer("audioIndex");
    f.audioRate = integer("audioRate");
    f.audioChannels = integer("audioChannels");
    f.soundSeconds = real("soundSeconds");
    f.thumbnailMoment = real("thumbnailMoment");
    f.colourSpace = field(fields, "colourSpace");
    f.wholeFrom = real("firstWholePicture");
    return f;
}

std::string cacheKey(const std::string& source) {
    struct stat info {};
    stat(source.c_str(), &info);
    return std::filesystem::path(source).filename().string() + "-" + std::to_string(info.st_size) + "-" +
           std::to_string(info.st_mtime);
}

}  // namespace

void underLock(const std::filesystem::path& lockFile, const std::function<void()>& body) {
    std::filesystem::create_directories(lockFile.parent_path());
    int fd = open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) flock(fd, LOCK_EX);
    body();
    if (fd >= 0) close(fd);  // closing gives the lock up
}

std::string scalerFlags() {
    // Without them swscale's unscaled path from YUV to RGB (a picture read
    // at its own size, as an output is) comes out about a level darker than
    // its scaling path (a source fitted into the box): a bias that survives
    // averaging and buries the difference between near-identical pictures.
    return "accurate_rnd+full_chroma_int";
}

std::string greyFilter() {
    // Through RGB, each side by its own colour matrix and range, so that
    // coders that tag their colours differently compare as they are seen.
    return "scale=flags=" + scalerFlags() + ",format=rgb24,format=gray";
}

std::string colourFilter(const MediaFacts& facts) {
    bool untagged = facts.colourSpace.empty() || facts.colourSpace == "unknown";
    bool hd = facts.width >= 1280 || facts.height > 576;
    return untagged && hd ? "setparams=colorspace=bt709," : "";
}

bool taggedHdr(const std::string& source, int videoIndex) {
    const std::string transfer = testsupport::probeStream(source, std::to_string(videoIndex), "color_transfer");
    return transfer == "smpte2084" || transfer == "arib-std-b67";
}

std::string toneMapFilter() {
    return "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=tonemap=hable:desat=0,"
           "zscale=t=bt709:m=bt709:r=tv,format=yuv420p,";
}

std::string wholeFilter(const MediaFacts& facts) {
    // Times in filters count from the start of the file, as wholeFrom does.
    return facts.wholeFrom > 0 ? ",select=gte(t\\," + number(facts.wholeFrom - 0.001) + ")" : "";
}

std::string fitFilter() {
    // Interlaced frames are deinterlaced first (progressive ones pass), then
    // the picture is fitted into the box by its display aspect in one step,
    // each side following from the other rounded to the nearest (as the
    // scale filter's force_original_aspect_ratio=decrease rounds): making
    // the pixels square first would round that picture's size on its own
    // and stretch wide-pixel sources by a few columns. The bars are added
    // in RGB, where the pad filter centres the picture to the sample;
    // in a 4:2:0 format it would move an odd bar's picture a column left.
    return "yadif=mode=send_frame:deint=interlaced,"
           "scale=w='min(1280,round(720*dar))':h='min(720,round(1280/dar))':flags=bicubic+" +
           scalerFlags() + ",setsar=1,format=rgb24,pad=1280:720:-1:-1";
}

namespace {

std::string recipeTag() {
    return std::to_string(std::hash<std::string>{}(fitFilter() + greyFilter()) % 1000000);
}

}  // namespace

MediaFile::MediaFile(std::string sourcePath, const std::filesystem::path& cacheRoot)
    : source(std::move(sourcePath)), dir(cacheRoot / cacheKey(source)) {
    std::filesystem::create_directories(dir);
}

const MediaFacts& MediaFile::facts() {
    if (haveFacts) return knownFacts;
    std::filesystem::path file = dir / "facts.txt";
    // Facts cached before a fact was added are made again.
    auto complete = [&] {
        Fields cached = readText(file);
        for (const auto& entry : factsToFields(MediaFacts{}))
            if (!cached.count(entry.first)) return false;
        return true;
    };
    underLock(dir / "facts.lock", [&] {
        if (!std::filesystem::exists(file) || !complete()) writeText(file, factsToFields(computeFacts(source)));
    });
    knownFacts = factsFromFields(readText(file));
    haveFacts = true;
    return knownFacts;
}

namespace {

// Containers without an index (transport and program streams, elementary
// streams) are found by searching the file, so their sources say that they
// seek slowly, and the thumbnail reads them from the start instead.
bool seeksSlowly(const std::string& source) {
    std::string name = testsupport::probeFormat(source, "format_name");
    for (const char* searched : {"mpegts", "mpeg", "mpegvideo", "h264", "hevc", "m4v"})
        if (name == searched) return true;
    return false;
}

// Read from the start, the thumbnail takes the first of the first eleven
// frames that starts no more than a second before the moment, else the
// eleventh (or the last, in a shorter stream).
int frameReadFromStart(const std::string& source, const MediaFacts& f) {
    double start = std::strtod(testsupport::probeFormat(source, "start_time").c_str(), nullptr);
    std::istringstream times(run("ffprobe -v error -select_streams " + std::to_string(f.videoIndex) +
                                 " -show_entries frame=best_effort_timestamp_time -of flat " + shellQuote(source) +
                                 " 2>/dev/null | grep '^frames\\.frame\\.[0-9]*\\.best_effort_timestamp_time=' | head -n " +
                                 std::to_string(f.wholeFrom > 0 ? 2000 : 11))
                                 .output);
    int index = -1;
    for (std::string line; std::getline(times, line);) {
        size_t value = line.find("=\"");
        if (value == std::string::npos) continue;
        double time = std::strtod(line.c_str() + value + 2, nullptr) - start;
        if (time < f.wholeFrom - 0.001) continue;
        ++index;
        if (time + 1.0 >= f.thumbnailMoment || index == 10) break;
    }
    return std::max(index, 0);
}

// A container that gives its video packets decode times only (AVI): the
// key frame's decode time is then the moment, and the pictures decoded
// before it in display order (B-frames, packed ones too) come after it.
bool givesDecodeTimesOnly(const std::string& source, int videoIndex) {
    std::string out = run("ffprobe -v error -select_streams " + std::to_string(videoIndex) +
                          " -read_intervals %+#8 -show_entries packet=pts -of csv=p=0 " + shellQuote(source))
                          .output;
    return out.find("N/A") != std::string::npos;
}

}  // namespace

std::string MediaFile::thumbnailReference() { return frameAtThumbnailMoment("thumbnail-by-rule-2.png", ""); }

std::string MediaFile::toneMappedThumbnailReference() {
    return frameAtThumbnailMoment("thumbnail-tone-mapped.png", toneMapFilter());
}

std::string MediaFile::frameAtThumbnailMoment(const std::string& pngName, const std::string& filterPrefix) {
    const MediaFacts& f = facts();
    std::filesystem::path png = dir / pngName;
    underLock(dir / "thumbnail.lock", [&] {
        if (std::filesystem::exists(png)) return;
        std::string seek, select;
        if (seeksSlowly(source)) {
            select = ",select=eq(n\\," + std::to_string(frameReadFromStart(source, f)) + ")";
        } else if (f.thumbnailMoment > 0) {
            // A little before the moment: ffmpeg's accurate seek keeps frames
            // from the given time on, and the printed time is rounded.
            seek = "-ss " + number(std::max(0.0, f.thumbnailMoment - 0.0005)) + " ";
            // Timed by decode times, the pictures from the moment on start
            // with those shown before the key frame: the key frame's own.
            if (givesDecodeTimesOnly(source, f.videoIndex)) select = ",select=eq(key\\,1)";
        }
        std::string partial = (dir / (pngName + ".part.png")).string();
        auto make = [&](const std::string& seekPart, const std::string& selectPart) {
            return run("ffmpeg -nostdin -v error -y " + seekPart + "-i " + shellQuote(source) + " -map 0:" +
                       std::to_string(f.videoIndex) + " -vf " +
                       shellQuote(colourFilter(f) + filterPrefix + "yadif=mode=send_frame:deint=interlaced" +
                                  wholeFilter(f) + selectPart) +
                       " -frames:v 1 -update 1 " + shellQuote(partial) + " 2>/dev/null")
                           .exitCode == 0 &&
                   std::filesystem::exists(partial);  // ffmpeg may end well having made no picture
        };
        // Where ffmpeg cannot seek in the file (an FLV file without an index
        // of key frames), the first frame from the moment on, read from the start.
        if (make(seek, select) ||
            (!seek.empty() && make("", ",select=gte(t\\," + number(f.thumbnailMoment - 0.0005) + ")")))
            std::filesystem::rename(partial, png);
    });
    return std::filesystem::exists(png) ? png.string() : "";
}

namespace {

// The picture nearest each slot of 30000/1001 on the source's clock, as the
// transcoder's output shows it.
std::string nearestChoiceFilter() { return fixtures::nearestAt30000_1001(); }

// The pictures of one decode of the source: every picture small, with its
// time (to judge which picture each output frame shows), the frames
// ffmpeg's fps filter makes of them at 30000/1001, small (for the output's
// length), and the picture nearest each slot (for the full-size moments).
// One decode makes them all.
bool decodeSourcePictures(const std::string& source, const MediaFacts& f, const std::filesystem::path& work,
                          PictureSequence& nearest, std::vector<Picture>& steady, TimedPictures& timed) {
    const std::filesystem::path small = work / "source-small.grey", log = work / "source-showinfo.log",
                                steadySmall = work / "steady-small.grey";
    const std::string smallSize = std::to_string(kSmallWidth) + ":" + std::to_string(kSmallHeight);
    const std::string graph = "[0:" + std::to_string(f.videoIndex) + "]" + colourFilter(f) + fitFilter() + wholeFilter(f) + "," +
                              greyFilter() + ",split=3[all][steady][nearest];[all]scale=" + smallSize +
                              ":flags=area,showinfo[small];[steady]fps=30000/1001,scale=" + smallSize +
                              ":flags=area[steadysmall];[nearest]" + nearestChoiceFilter() + "[converted]";
    // The sound is read too (into nothing): ffmpeg starts the timeline of a
    // transport stream at the earliest of the streams it reads, and its
    // transcode reads both.
    const std::string soundToo =
        f.soundSeconds > 0 ? " -map 0:" + std::to_string(f.audioIndex) + " -f null /dev/null" : "";
    bool read = readGreyFrames("ffmpeg -nostdin -hide_banner -nostats -v info -i " + shellQuote(source) +
                                   " -filter_complex " + shellQuote(graph) +
                                   " -map '[small]' -fps_mode passthrough -f rawvideo -pix_fmt gray -y " +
                                   shellQuote(small.string()) +
                                   " -map '[steadysmall]' -fps_mode passthrough -f rawvideo -pix_fmt gray -y " +
                                   shellQuote(steadySmall.string()) +
                                   " -map '[converted]' -fps_mode passthrough -f rawvideo -pix_fmt gray -" + soundToo +
                                   " 2>" + shellQuote(log.string()),
                               nearest);
    loadPictures(small.string(), static_cast<size_t>(kSmallWidth) * kSmallHeight, timed.pictures);
    loadPictures(steadySmall.string(), static_cast<size_t>(kSmallWidth) * kSmallHeight, steady);
    timed.seconds = readShowinfoTimes(log.string());
    std::filesystem::remove(small);
    std::filesystem::remove(steadySmall);
    std::filesystem::remove(log);
    return read && timed.seconds.size() == timed.pictures.size();
}

bool saveTimes(const std::filesystem::path& path, const std::vector<double>& seconds) {
    std::ofstream out(path);
    out.precision(9);
    for (double time : seconds) out << time << '\n';
    return static_cast<bool>(out);
}

std::vector<double> loadTimes(const std::filesystem::path& path) {
    std::vector<double> seconds;
    std::ifstream in(path);
    for (double time; in >> time;) seconds.push_back(time);
    return seconds;
}

}  // namespace

const TranscodeReference& MediaFile::transcodeReference() {
    if (haveTranscode) return knownTranscode;
    const MediaFacts& f = facts();
    // The recipe is part of the names, so a changed recipe is made anew.
    const std::string tag = recipeTag() + "-nearest1";
    std::filesystem::path fields = dir / ("transcode-" + tag + ".txt"), small = dir / ("transcode-small-" + tag + ".grey"),
                          moments = dir / ("transcode-moments-" + tag + ".grey"),
                          sourceSmall = dir / ("source-small-" + tag + ".grey"),
                          sourceTimes = dir / ("source-times-" + tag + ".txt"),
                          conversion = dir / "ffmpeg-conversion.mp4";
    underLock(dir / "transcode.lock", [&] {
        if (std::filesystem::exists(fields)) return;
        Fields values;
        values["decodable"] =
            std::to_string(run("ffmpeg -nostdin -v error -i " + shellQuote(source) + " -f null - 2>/dev/null").exitCode == 0);
        // ffmpeg's own conversion, for its duration (the picture size does not
        // change the timing, so it is made small).
        std::string maps = (f.hasVideo ? " -map 0:" + std::to_string(f.videoIndex) : "") +
                           (f.soundSeconds > 0 ? " -map 0:" + std::to_string(f.audioIndex) : "");
        run("ffmpeg -nostdin -v error -y -i " + shellQuote(source) + maps +
            " -vf scale=64:36:flags=fast_bilinear,fps=30000/1001 -c:v libx264 -preset ultrafast -c:a aac -ar 44100 -ac 2 " +
            shellQuote(conversion.string()) + " 2>/dev/null");
        values["convertedSeconds"] = testsupport::probeFormat(conversion.string(), "duration");
        if (f.hasVideo) {
            PictureSequence sequence;
            std::vector<Picture> steady;
            TimedPictures timed;
            decodeSourcePictures(source, f, dir, sequence, steady, timed);
            savePictures(small.string(), steady);
            savePictures(sourceSmall.string(), timed.pictures);
            saveTimes(sourceTimes, timed.seconds);
            std::vector<Picture> kept;
            std::string indices;
            for (const KeptPicture& picture : sequence.kept) {
                kept.push_back(picture.full);
                indices += (indices.empty() ? "" : ",") + std::to_string(picture.index);
            }
            savePictures(moments.string(), kept);
            values["momentIndices"] = indices;
        }
        writeText(fields, values);
    });
    Fields values = readText(fields);
    knownTranscode.decodable = field(values, "decodable") == "1";
    knownTranscode.convertedSeconds = std::strtod(field(values, "convertedSeconds").c_str(), nullptr);
    loadPictures(small.string(), static_cast<size_t>(kSmallWidth) * kSmallHeight, knownTranscode.small);
    loadPictures(sourceSmall.string(), static_cast<size_t>(kSmallWidth) * kSmallHeight, knownTranscode.source.pictures);
    knownTranscode.source.seconds = loadTimes(sourceTimes);
    std::vector<Picture> kept;
    loadPictures(moments.string(), static_cast<size_t>(kFullWidth) * kFullHeight, kept);
    std::istringstream indices(field(values, "momentIndices"));
    std::string index;
    for (size_t i = 0; std::getline(indices, index, ',') && i < kept.size(); ++i)
        knownTranscode.moments.push_back({std::atoll(index.c_str()), kept[i]});
    haveTranscode = true;
    return knownTranscode;
}

// The transcoder's encoder as its profile sets it up: x264 High at the
// average bit rate of 1280x720 at 30000/1001, two B-frames, a key frame
// every 450 pictures, the preset of its default quality-for-speed.
constexpr const char* kTranscoderEncoder =
    "-c:v libx264 -preset veryfast -profile:v high -b:v 1799100 -bf 2 -g 450";
// Pictures encoded past the last moment, so that the encoder's lookahead
// treats that moment as it does in the middle of a stream.
constexpr int64_t kPicturesPastLastMoment = 60;

const std::vector<Picture>& MediaFile::ownEncodeMoments() {
    if (haveOwnEncode) return knownOwnEncode;
    haveOwnEncode = true;
    const TranscodeReference& reference = transcodeReference();
    if (reference.moments.empty()) return knownOwnEncode;
    const MediaFacts& f = facts();
    const std::string tag = recipeTag() + "-" +
                            std::to_string(std::hash<std::string>{}(kTranscoderEncoder + nearestChoiceFilter()) % 1000000);
    std::filesystem::path frames = dir / ("own-encode-moments-" + tag + ".grey");
    underLock(dir / "own-encode.lock", [&] {
        if (std::filesystem::exists(frames)) return;
        std::vector<int64_t> indices;
        for (const KeptPicture& moment : reference.moments) indices.push_back(moment.index);
        const int64_t pictures = indices.back() + 1 + kPicturesPastLastMoment;
        std::filesystem::path encoded = dir / "own-encode.mp4";
        // The reference's own pictures (bars added in RGB), into the 4:2:0
        // the encoder takes.
        if (run("ffmpeg -nostdin -v error -y -i " + shellQuote(source) + " -map 0:" + std::to_string(f.videoIndex) +
                " -vf " + shellQuote(colourFilter(f) + fitFilter() + wholeFilter(f) + "," + nearestChoiceFilter() + ",scale=flags=" + scalerFlags() +
                                   ",format=yuv420p") +
                " -fps_mode cfr -r 30000/1001 -frames:v " + std::to_string(pictures) + " " + kTranscoderEncoder + " " +
                shellQuote(encoded.string()) + " 2>/dev/null")
                .exitCode != 0)
            return;
        PictureSequence sequence;
        bool read = readGreyFrames("ffmpeg -nostdin -v error -i " + shellQuote(encoded.string()) + " -vf " +
                                       shellQuote(greyFilter()) + " -fps_mode passthrough -f rawvideo - 2>/dev/null",
                                   sequence, indices);
        std::filesystem::remove(encoded);
        if (!read || sequence.kept.size() != indices.size()) return;
        std::vector<Picture> kept;
        for (const KeptPicture& picture : sequence.kept) kept.push_back(picture.full);
        std::filesystem::path partial = frames.string() + ".part";
        if (savePictures(partial.string(), kept)) std::filesystem::rename(partial, frames);
    });
    loadPictures(frames.string(), static_cast<size_t>(kFullWidth) * kFullHeight, knownOwnEncode);
    return knownOwnEncode;
}

const std::vector<GeneratedEncoding>& generatedEncodings() {
    // x264's own defaults (B-frames, pyramid, weighted prediction) unless
    // said otherwise; about two seconds each.
    static const std::vector<GeneratedEncoding> encodings = {
        {"x264-320x240.mp4", "-f lavfi -i testsrc=size=320x240:rate=30 -t 2 -c:v libx264 -pix_fmt yuv420p"},
        {"x264-640x360-sound.mp4",
         "-f lavfi -i testsrc=size=640x360:rate=30 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 "
         "-c:v libx264 -pix_fmt yuv420p -c:a aac"},
        {"x264-1920x1080.mp4", "-f lavfi -i testsrc=size=1920x1080:rate=30 -t 2 -c:v libx264 -pix_fmt yuv420p"},
        {"x264-10bit.mp4", "-f lavfi -i testsrc=size=640x360:rate=30 -t 2 -c:v libx264 -pix_fmt yuv420p10le"},
        {"x264-444.mp4", "-f lavfi -i testsrc=size=640x360:rate=30 -t 2 -c:v libx264 -pix_fmt yuv444p"},
        // Six frames of every ten kept, at their own times.
        {"x264-vfr.mkv",
         "-f lavfi -i testsrc=size=320x240:rate=30 -t 3 -vf select='lt(mod(n\\,10)\\,6)' -fps_mode vfr "
         "-c:v libx264 -pix_fmt yuv420p"},
        {"x265-bframes.mp4",
         "-f lavfi -i testsrc=size=640x360:rate=30 -t 2 -c:v libx265 -x265-params bframes=4:log-level=error "
         "-pix_fmt yuv420p -tag:v hvc1"},
        // 50 fields a second woven into 25 interlaced frames, top field
        // first; the whole picture moves, so every row pair is combed.
        {"mpeg2-interlaced.ts",
         "-f lavfi -i testsrc=size=720x576:rate=50 -t 2 "
         "-vf scroll=horizontal=0.004,tinterlace=mode=interleave_top,fieldorder=tff "
         "-c:v mpeg2video -b:v 6M -flags +ildct+ilme -top 1"},
        {"x264-interlaced.mp4",
         "-f lavfi -i testsrc=size=720x576:rate=50 -t 2 "
         "-vf scroll=horizontal=0.004,tinterlace=mode=interleave_top,fieldorder=tff "
         "-c:v libx264 -pix_fmt yuv420p -flags +ildct+ilme -top 1"},
    };
    return encodings;
}

// Codecs and containers whose decoders need more from the container than
// sizes and setup bytes (bits per coded sample, a palette, block
// alignment), sources without a duration as live recordings and pipes
// write them, a single picture, and a broadcast recording that starts in
// the middle of a group of pictures.
const std::vector<GeneratedEncoding>& streamLikeEncodings() {
    static const std::vector<GeneratedEncoding> encodings = {
        {"qtrle-argb.mov", "-f lavfi -i testsrc=size=320x240:rate=25 -t 2 -c:v qtrle -pix_fmt argb"},
        // QuickTime Graphics: 8 bits a pixel, the palette in the sample
        // description (sent once, with the first packet: one key frame, as
        // ffmpeg's own seek to a later one would lose it).
        {"smc-pal8.mov", "-f lavfi -i testsrc=size=320x240:rate=25 -t 2 -pix_fmt pal8 -c:v smc -g 100"},
        {"rawvideo-pal8-adpcm.avi",
         "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=22050 -t 1 "
         "-c:v rawvideo -pix_fmt pal8 -c:a adpcm_ima_wav"},
        {"vp9-opus-live.webm",
         "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 "
         "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -pix_fmt yuv420p -c:a libopus -live 1 -f webm"},
        {"x264-opus-live.webm",
         "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 "
         "-c:v libx264 -pix_fmt yuv420p -c:a libopus -live 1 -f matroska"},
        {"flashsv-one-picture.flv",
         "-f lavfi -i testsrc=size=320x240:rate=25 -frames:v 1 -c:v flashsv -flvflags no_metadata"},
        // Interlaced, open groups of pictures with B-frames, parameter sets
        // before each key frame as broadcasters send them, E-AC-3 sound; the
        // first 45% of the bytes cut away, so the recording starts inside a
        // group of pictures and well inside the sound.
        {"x264-interlaced-cut-mid-gop.ts",
         "-f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 4 "
         "-c:v libx264 -pix_fmt yuv420p -flags +ildct+ilme+global_header -top 1 "
         "-x264-params keyint=25:min-keyint=25:scenecut=0:open-gop=1:bframes=3 -bsf:v dump_extra=freq=keyframe "
         "-c:a eac3 -f mpegts",
         "tail -c +$(( $(wc -c < \"$1\") * 45 / 100 / 188 * 188 + 1 )) \"$1\""},
        {"mpeg4-cut-mid-gop.ts",
         "-f lavfi -i testsrc=size=640x360:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 4 "
         "-c:v mpeg4 -q:v 3 -g 50 -bf 2 -c:a ac3 -f mpegts",
         "tail -c +$(( $(wc -c < \"$1\") * 42 / 100 / 188 * 188 + 1 )) \"$1\""},
    };
    return encodings;
}

namespace {

// Encodings for the frame choice by time: each rate the transcoder meets,
// with sound, B-frames (x264's defaults: three, with pyramid), 320x180 and
// 2 s each; testsrc2 changes every picture, so each output frame tells
// which source picture it shows. Between them they cover the containers,
// open GOPs, hidden pictures (VP9's alternate references), a variable rate,
// an edit list that starts inside the media and sound that starts late.
// "{NAME}" in the arguments is the path of another encoding of the list.
const std::vector<GeneratedEncoding>& timedEncodings() {
    static const std::vector<GeneratedEncoding> encodings = {
        {"rate-23.976.mp4", "-f lavfi -i testsrc2=size=320x180:rate=24000/1001 -f lavfi -i sine=frequency=440:sample_rate=48000 "
                            "-t 2 -c:v libx264 -pix_fmt yuv420p -c:a aac"},
        {"rate-24.mkv", "-f lavfi -i testsrc2=size=320x180:rate=24 -f lavfi -i sine=frequency=440:sample_rate=48000 "
                        "-t 2 -c:v libx264 -pix_fmt yuv420p -c:a libopus"},
        {"rate-25.ts", "-f lavfi -i testsrc2=size=320x180:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
                       "-t 2 -c:v libx264 -pix_fmt yuv420p -c:a mp2"},
        {"rate-29.97.mpg", "-f lavfi -i testsrc2=size=320x180:rate=30000/1001 -f lavfi -i sine=frequency=440:sample_rate=48000 "
                           "-t 2 -c:v mpeg2video -bf 2 -b:v 2M -c:a mp2 -f vob"},
        {"rate-30.flv", "-f lavfi -i testsrc2=size=320x180:rate=30 -f lavfi -i sine=frequency=440:sample_rate=44100 "
                        "-t 2 -c:v libx264 -pix_fmt yuv420p -c:a aac"},
        {"rate-48.webm", "-f lavfi -i testsrc2=size=320x180:rate=48 -f lavfi -i sine=frequency=440:sample_rate=48000 "
                         "-t 2 -c:v libvpx-vp9 -deadline good -cpu-used 8 -auto-alt-ref 1 -lag-in-frames 16 -b:v 500k "
                         "-c:a libopus"},
        {"rate-50.mov", "-f lavfi -i testsrc2=size=320x180:rate=50 -f lavfi -i sine=frequency=440:sample_rate=48000 "
                        "-t 2 -c:v libx264 -pix_fmt yuv420p -c:a pcm_s16le"},
        {"rate-59.94-fragmented.mp4", "-f lavfi -i testsrc2=size=320x180:rate=60000/1001 -f lavfi -i "
                                      "sine=frequency=440:sample_rate=48000 -t 2 -c:v libx264 -pix_fmt yuv420p -g 30 "
                                      "-c:a aac -movflags frag_keyframe+empty_moov+default_base_moof"},
        {"rate-60-open-gop.mp4", "-f lavfi -i testsrc2=size=320x180:rate=60 -f lavfi -i sine=frequency=440:sample_rate=48000 "
                                 "-t 2 -c:v libx264 -pix_fmt yuv420p -x264-params keyint=40:open-gop=1 -c:a aac"},
        {"rate-120.mp4", "-f lavfi -i testsrc2=size=320x180:rate=120 -f lavfi -i sine=frequency=440:sample_rate=48000 "
                         "-t 2 -c:v libx264 -pix_fmt yuv420p -c:a aac"},
        // Of each nine pictures at 60 a second, the first five and the
        // eighth, at their own times: gaps of one, two and three sixtieths.
        {"vfr-sound.mp4", "-f lavfi -i testsrc2=size=320x180:rate=60 -f lavfi -i sine=frequency=440:sample_rate=48000 "
                          "-t 2 -vf select='lt(mod(n\\,9)\\,5)+eq(mod(n\\,9)\\,7)' -fps_mode vfr -c:v libx264 "
                          "-pix_fmt yuv420p -c:a aac"},
        // Xvid's packed bitstream: each B-frame rides in the packet of the
        // picture after it, whose own packet then holds a placeholder.
        {"packed-bframes.avi", "-f lavfi -i testsrc2=size=320x180:rate=24000/1001 -f lavfi -i "
                               "sine=frequency=440:sample_rate=48000 -t 2 -c:v libxvid -bf 2 -q:v 4 -c:a libmp3lame"},
        // Cut at 0.4 s without decoding: the edit list starts inside the
        // media, at a picture that is not a key frame.
        {"edit-list-inside.mp4", "-ss 0.4 -i {rate-60-open-gop.mp4} -c copy"},
        {"edit-list-inside.mov", "-ss 0.7 -i {rate-50.mov} -c copy"},
        {"late-sound.mp4", "-f lavfi -i testsrc2=size=320x180:rate=30000/1001 -itsoffset 0.4 -f lavfi -i "
                           "sine=frequency=440:sample_rate=48000 -t 2 -c:v libx264 -pix_fmt yuv420p -c:a aac"},
        {"late-pictures.mkv", "-itsoffset 0.3 -f lavfi -i testsrc2=size=320x180:rate=25 -f lavfi -i "
                              "sine=frequency=440:sample_rate=48000 -t 2 -c:v libx264 -pix_fmt yuv420p -c:a aac"},
    };
    return encodings;
}

}  // namespace

bool isTimedEncoding(const std::string& name) {
    for (const GeneratedEncoding& encoding : timedEncodings())
        if (name == encoding.name) return true;
    return false;
}

std::string makeGenerated(const std::string& name, const std::filesystem::path& cacheRoot) {
    const GeneratedEncoding* encoding = nullptr;
    for (const auto* list : {&generatedEncodings(), &streamLikeEncodings(), &timedEncodings()})
        for (const GeneratedEncoding& candidate : *list)
            if (name == candidate.name) encoding = &candidate;
    if (!encoding) return "";
    std::string arguments = encoding->ffmpegArguments;
    for (size_t open; (open = arguments.find('{')) != std::string::npos;) {
        size_t close = arguments.find('}', open);
        if (close == std::string::npos) return "";
        std::string made = makeGenerated(arguments.substr(open + 1, close - open - 1), cacheRoot);
        if (made.empty()) return "";
        arguments.replace(open, close - open + 1, shellQuote(made));
    }
    // The recipe is part of the cached name, so a changed recipe is made anew.
    std::string recipe = std::to_string(
        std::hash<std::string>{}(arguments + (encoding->reshape ? std::string("|") + encoding->reshape : "")) % 1000000);
    std::filesystem::path folder = cacheRoot / "generated" / recipe, file = folder / name;
    underLock(folder / (name + ".lock"), [&] {
        if (std::filesystem::exists(file)) return;
        std::filesystem::path partial = folder / ("part-" + name), made = partial;
        if (encoding->reshape) made = folder / ("made-" + name);
        bool good = run("ffmpeg -nostdin -v error -y " + arguments + " " + shellQuote(made.string())).exitCode == 0;
        if (good && encoding->reshape) {
            good = run("sh -c " + shellQuote(encoding->reshape) + " reshape " + shellQuote(made.string()) + " > " +
                       shellQuote(partial.string()))
                       .exitCode == 0;
            std::filesystem::remove(made);
        }
        if (good) std::filesystem::rename(partial, file);
    });
    return std::filesystem::exists(file) ? file.string() : "";
}

}  // namespace corpus
