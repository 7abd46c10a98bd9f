// What one update attempt did, told in the log: the address asked (its user
// and password masked) and the outcome, in two INFO lines beside the others:
//   "Update address ADDRESS"
//   "Update result: already current." / "downloaded N bytes in T s." /
//   "resumed from byte N, downloaded M bytes in T s." / "refused: WHY" /
//   "failed (the lines above say why)."
#pragma once

#include <cstdint>
#include <string>

void beginUpdateAttempt(const std::string& address);
// The steps of the attempt note what they saw; the last note of a kind counts.
void noteAlreadyCurrent();
void noteResumedFrom(std::uint64_t offset);
void noteDownloaded(std::uint64_t bytes);
void noteRefused(const std::string& reason);
// Logs the result line; `current` is the attempt's own result.
void endUpdateAttempt(bool current);
