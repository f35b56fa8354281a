/*
 * Scores by edit distance how near the reply lies to "NOFILES", then sorts it by that score, its
 * length and its characters, so that a refusal garbled by up to three faults is not shown as a
 * confirmation number.
 */
#include "comm/closing_answer.h"

#include <algorithm>
#include <bitset>

namespace {

constexpr char nofiles[] = "NOFILES";
constexpr int nofiles_len = sizeof nofiles - 1;
constexpr int read_len = 7;

}  // namespace

int faults_from_nofiles(const char* answer, int got)
{
    const int n = std::clamp(got, 0, read_len);
    // d[i][j]: the fewest faults making the first i characters read from
    // the first j of "NOFILES".
    int d[read_len + 1][nofiles_len + 1];
    for (int j = 0; j <= nofiles_len; ++j) d[0][j] = j;
    for (int i = 1; i <= n; ++i) {
        d[i][0] = i;
        const auto a = static_cast<unsigned char>(answer[i - 1]);
        for (int j = 1; j <= nofiles_len; ++j) {
            const auto p = static_cast<unsigned char>(nofiles[j - 1]);
            const int flips = static_cast<int>(std::bitset<8>(a ^ p).count());
            // Equal characters cost 0; 'N' read as 'O' differs in one bit and costs 1.
            d[i][j] = std::min({d[i - 1][j - 1] + std::min(flips, 2), d[i - 1][j] + 1, d[i][j - 1] + 1});
        }
    }
    if (n < read_len) return d[n][nofiles_len];
    // "XNOFILE" scores 1 here, against the beginning "NOFILE"; the whole word would give 2.
    return *std::min_element(d[n], d[n] + nofiles_len + 1);
}

closing_answer read_closing_answer(const char* answer, int got)
{
    got = std::clamp(got, 0, read_len);
    int len = got;
    // Only len shrinks: got stays 7, so "123456 " still counts as a full read, and the
    // control-character loop stops before a closing NUL.
    if (len == read_len && (answer[6] == ' ' || answer[6] == '\0')) len = 6;
    if (got == 0) return {closing_kind::silence, 0};
    const int faults = faults_from_nofiles(answer, got);
    if (got == read_len && faults <= 2) return {closing_kind::nofiles, 0};
    if (faults <= 3 || got < read_len) return {closing_kind::doubtful, 0};
    for (int i = 0; i < len; ++i) {
        const auto c = static_cast<unsigned char>(answer[i]);
        if (c < 32 || c == 127) return {closing_kind::doubtful, 0};
    }
    return {closing_kind::confirmation, len};
}
