/*
 * Accumulates counters of the admin server's work and renders them in the Prometheus text
 * exposition format. The recording methods update label-keyed maps and a cumulative latency
 * histogram under one mutex. Render takes the same mutex and writes each family's HELP and TYPE
 * lines followed by its samples, so the mutex-guarded values form one consistent snapshot. The
 * atomic gauges and counters from the header are read without that lock. The pending gauge appears
 * only when the caller knows the count.
 */
#include "server/metrics.h"

#include <cstdio>

#include "directory/status_codes.h"

namespace zqgroups::server {
namespace {

// A label value with '\', '"' and line ends escaped.
std::string Label(const std::string& value) {
  // Example: the value a"b becomes a\"b, and a newline becomes the two characters backslash and n.
  // The continue keeps the raw newline out, which would otherwise split the sample line.
  std::string escaped;
  for (char c : value) {
    if (c == '\\' || c == '"') escaped += '\\';
    if (c == '\n') {
      escaped += "\\n";
      continue;
    }
    escaped += c;
  }
  return escaped;
}

std::string Number(double value) {
  char text[64];
  // %.6g keeps at most six significant digits and drops trailing zeros, so the bounds print as
  // 0.005 or 10, and the 64-byte buffer holds any double in this form.
  std::snprintf(text, sizeof(text), "%.6g", value);
  return text;
}

// The text format wants these two lines once per family, before that family's first sample.
void Family(std::string* out, const char* name, const char* type, const char* help) {
  *out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

}  // namespace

void Metrics::RequestAnswered(const std::string& kind, long code, double seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Each distinct pair of kind and code becomes its own labelled series, and std::map keeps them
  // sorted so Render's output order is stable.
  ++requests_[{kind, code}];
  // Buckets are cumulative. A 0.03 s request passes the 0.05 bound and every bound above it, so
  // seven buckets grow. A request over 10 s grows none and shows only in the +Inf bucket through
  // latencyCount_.
  for (size_t i = 0; i < kLatencyBounds.size(); ++i) {
    if (seconds <= kLatencyBounds[i]) ++buckets_[i];
  }
  ++latencyCount_;
  latencySum_ += seconds;
  // These requests are counted here as well as in requests_ under their code.
  if (code == kStatusDirectoryNotWritten) ++directoryErrors_;
}

void Metrics::RecordRefused(long code) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++refusedRecords_[code];
}

void Metrics::Inconsistencies(const std::string& kind, long count) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Adds a whole batch of findings at once, where the other recorders add one.
  inconsistencies_[kind] += static_cast<uint64_t>(count);
}

void Metrics::ConnectionClosed(const std::string& reason) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++closedConnections_[reason];
}

std::string Metrics::Render(long pending) const {
  std::string out;
  // The lock is held for the whole render, so no counter moves between one family and the next.
  std::lock_guard<std::mutex> lock(mutex_);
  Family(&out, "zqadmind_requests_total", "counter", "Requests answered, by verb and object and by outcome code.");
  for (const auto& [key, count] : requests_) {
    out += "zqadmind_requests_total{request=\"" + Label(key.first) + "\",code=\"" + std::to_string(key.second) +
           "\"} " + std::to_string(count) + "\n";
  }
  Family(&out, "zqadmind_request_duration_seconds", "histogram", "From a request's arrival to its answer.");
  for (size_t i = 0; i < kLatencyBounds.size(); ++i) {
    out += "zqadmind_request_duration_seconds_bucket{le=\"" + Number(kLatencyBounds[i]) + "\"} " +
           std::to_string(buckets_[i]) + "\n";
  }
  // Every observation lies under +Inf, so this bucket is the total count.
  out += "zqadmind_request_duration_seconds_bucket{le=\"+Inf\"} " + std::to_string(latencyCount_) + "\n";
  out += "zqadmind_request_duration_seconds_sum " + Number(latencySum_) + "\n";
  out += "zqadmind_request_duration_seconds_count " + std::to_string(latencyCount_) + "\n";
  Family(&out, "zqadmind_directory_errors_total", "counter", "Requests answered 30102: the directory could not be written.");
  out += "zqadmind_directory_errors_total " + std::to_string(directoryErrors_) + "\n";
  Family(&out, "zqadmind_queue_depth", "gauge", "Requests waiting for a worker.");
  // The atomics are read outside the mutex's protection and may be a moment apart from the map
  // values.
  out += "zqadmind_queue_depth " + std::to_string(queueDepth_.load()) + "\n";
  Family(&out, "zqadmind_busy_replies_total", "counter", "Requests answered 30104 at once because the queue was full.");
  out += "zqadmind_busy_replies_total " + std::to_string(busy_.load()) + "\n";
  Family(&out, "zqadmind_records_refused_total", "counter",
         "Records refused before anything was written: 30105 (requester not the sender's), 30100 (token).");
  for (const auto& [code, count] : refusedRecords_) {
    out += "zqadmind_records_refused_total{code=\"" + std::to_string(code) + "\"} " + std::to_string(count) + "\n";
  }
  Family(&out, "zqadmind_connections_closed_total", "counter",
         "Connections closed before they delivered a record, by reason.");
  for (const auto& [reason, count] : closedConnections_) {
    out += "zqadmind_connections_closed_total{reason=\"" + Label(reason) + "\"} " + std::to_string(count) + "\n";
  }
  Family(&out, "zqadmind_inconsistencies_total", "counter",
         "Places where derived data disagreed with the facts, found by repair passes and full checks, by kind.");
  for (const auto& [kind, count] : inconsistencies_) {
    out += "zqadmind_inconsistencies_total{kind=\"" + Label(kind) + "\"} " + std::to_string(count) + "\n";
  }
  Family(&out, "zqadmind_connections", "gauge", "Connections being read.");
  out += "zqadmind_connections " + std::to_string(connections_.load()) + "\n";
  Family(&out, "zqadmind_repairs_total", "counter",
         "Pending requests of a stopped server finished, and memberships ended.");
  out += "zqadmind_repairs_total " + std::to_string(repairs_.load()) + "\n";
  // A negative count means unknown, and the family is left out rather than written with a wrong
  // value.
  if (pending >= 0) {
    Family(&out, "zqadmind_requests_pending", "gauge", "Requests the change log holds as pending.");
    out += "zqadmind_requests_pending " + std::to_string(pending) + "\n";
  }
  return out;
}

}  // namespace zqgroups::server
