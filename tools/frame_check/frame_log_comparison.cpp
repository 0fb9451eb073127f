// Matches every presented picture with the host's frame of the same number
// and compares their digests.

#include <cstdio>

#include "frame_check.h"

namespace hexar::frame_check {

Comparison CompareLogs(const HostLog& host, const ClientLog& client) {
    Comparison comparison;
    comparison.pictures.reserve(client.pictures.size());
    for (const PresentedFrame& presented : client.pictures) {
        PictureCheck check;
        check.sequence = presented.sequence;
        check.decoded = presented.digest;
        const auto sent = host.frames.find(presented.sequence);
        check.inHostLog = sent != host.frames.end();
        if (check.inHostLog) {
            check.encoder = sent->second.digest;
        }
        if (!check.encoder || !check.decoded) {
            check.verdict = Verdict::kUnknown;
            ++comparison.unknown;
            comparison.notInHostLog += check.inHostLog ? 0 : 1;
        } else if (*check.encoder == *check.decoded) {
            check.verdict = Verdict::kMatch;
            ++comparison.match;
        } else {
            check.verdict = Verdict::kDiffer;
            ++comparison.differ;
        }
        comparison.pictures.push_back(check);
    }
    return comparison;
}

std::string DigestText(const Digest& digest) {
    if (!digest) {
        return "-";
    }
    char text[17];
    std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(*digest));
    return text;
}

std::string DifferenceLine(const PictureCheck& picture) {
    return "frame " + std::to_string(picture.sequence) + " differs: encoder " +
           DigestText(picture.encoder) + ", client " + DigestText(picture.decoded);
}

std::string SummaryLine(const Comparison& comparison) {
    return std::to_string(comparison.pictures.size()) + " presented, " +
           std::to_string(comparison.match) + " match the encoder, " +
           std::to_string(comparison.differ) + " differ, " + std::to_string(comparison.unknown) +
           " without digest";
}

}  // namespace hexar::frame_check
