// JSON lines, one object a report, to a file (appended) or standard output,
// for log shippers. A line carries the report's identity (node, run_id,
// report_no) but a file cannot look a report up, so a batch written twice
// (the sink's after a crash) appears twice: readers keep one line an identity. A batch goes out in
// one write; a batch the file took only in part is cut off again, so no half line stays.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "report/report_store.h"
#include "report/report_text.h"

namespace service {
namespace {

// Writes one "key":value pair without a comma, so the caller places separators. The key goes in
// unescaped and must need no escaping: key seq with value 7 gives "seq":7.
void AppendNumber(const char* key, int64_t value, std::string* out) {
  out->push_back('"');
  out->append(key);
  out->append("\":");
  AppendDecimal(value, out);
}

// The text must be a complete JSON value already, since it goes in without quotes or checks.
void AppendRaw(const char* key, std::string_view json, std::string* out) {
  out->push_back('"');
  out->append(key);
  out->append("\":");
  out->append(json.data(), json.size());
}

// The texts of the row are UTF-8 already; the line writes them in ASCII.
void AppendText(const char* key, std::string_view utf8, std::string* out) {
  out->push_back('"');
  out->append(key);
  out->append("\":");
  AppendJsonStringOfUtf8(utf8, out);
}

// Continues the object AppendReport has opened, hence the leading comma, and also closes it and
// ends the line. A report without items gets ,"items":[]} and the newline.
void AppendItems(const ReportRow& report, std::string* out) {
  out->append(",\"items\":[");
  const ItemRow* items = report.items();
  for (uint32_t i = 0; i < report.item_count; ++i) {
    const ItemRow& item = items[i];
    if (i > 0) out->push_back(',');
    out->push_back('{');
    AppendNumber("qos_id", item.qos_id, out);
    out->push_back(',');
    AppendNumber("qos_val", item.qos_val, out);
    out->push_back(',');
    AppendNumber("append_flag", item.append_flag, out);
    out->push_back(',');
    AppendRaw("ints", report.text(item.ints), out);
    out->push_back(',');
    AppendRaw("texts", report.text(item.texts), out);
    out->push_back(',');
    AppendRaw("bytes", report.text(item.bytes), out);
    out->push_back('}');
  }
  out->append("]}\n");
}

void AppendReport(const std::string& node, const ReportRow& report, std::string* out) {
  out->push_back('{');
  AppendNumber("received_us", report.received_us, out);
  // A row that names its node keeps that name; an empty one takes the name from this store's
  // settings.
  if (report.node.size) {
    out->push_back(',');
    AppendText("node", report.text(report.node), out);
  } else {
    out->append(",\"node\":");
    AppendJsonString(node, out);
  }
  out->push_back(',');
  AppendNumber("run_id", report.run_id, out);
  out->push_back(',');
  AppendNumber("report_no", report.report_no, out);
  out->push_back(',');
  AppendText("sender_address", report.text(report.sender_text), out);
  out->push_back(',');
  AppendNumber("sender_port", report.sender_port, out);
  out->push_back(',');
  AppendNumber("seq", report.seq, out);
  out->push_back(',');
  AppendNumber("business_id", report.business_id, out);
  out->push_back(',');
  AppendText("clt_id", report.text(report.clt_id), out);
  out->push_back(',');
  AppendText("server_id", report.text(report.server_id), out);
  out->push_back(',');
  AppendNumber("qos_num", report.qos_num, out);
  AppendItems(report, out);
}

class JsonLinesStore : public ReportStore {
 public:
  explicit JsonLinesStore(const StoreSettings& settings) : settings_(settings) {}
  ~JsonLinesStore() override { Close(); }

  StoreResult Open() override {
    // Descriptor 1 is borrowed: with owned_ false, Close leaves it open, Flush skips the sync and
    // WriteBatch never cuts it.
    if (settings_.path == "-" || settings_.path.empty()) {
      fd_ = 1;
      owned_ = false;
      return StoreResult::Ok();
    }
    // O_APPEND puts each write at the current end of the file, so after a cut the next batch
    // starts at the new end without a seek.
    fd_ = open(settings_.path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
    if (fd_ < 0) {
      return StoreResult::Fatal("cannot open " + settings_.path +
                                " for appending: " + strerror(errno));
    }
    owned_ = true;
    return StoreResult::Ok();
  }

  StoreResult WriteBatch(const ReportBatch& batch) override {
    // The whole batch is laid out before the first write; the member string is reused from batch
    // to batch.
    text_.clear();
    for (const ReportRow& report : batch) AppendReport(settings_.node, report, &text_);
    // The file's size before the batch is where a failed one is cut back to; -1 means no cut is
    // possible.
    const off_t start = owned_ ? lseek(fd_, 0, SEEK_END) : -1;
    size_t done = 0;
    while (done < text_.size()) {
      // A write may take less than asked: of 10000 bytes it may take 4096, and the next pass
      // offers the remaining 5904.
      const ssize_t n = write(fd_, text_.data() + done, text_.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      // An interrupted write took nothing and is simply repeated.
      if (n < 0 && errno == EINTR) continue;
      // The reason is saved before ftruncate can change errno. A write returning 0 sets no errno,
      // so EIO stands in.
      const std::string why = "cannot write to " + Name() + ": " + strerror(n < 0 ? errno : EIO);
      if (start >= 0 && done > 0 && ftruncate(fd_, start) != 0) {
        return StoreResult::Fatal(why + ", and cannot cut the half-written batch off");
      }
      // Retry is offered only when nothing of the batch remains, because none went out or the cut
      // succeeded. Where a part is out and cannot be taken back, writing the batch again would
      // join its first line to a broken one, so the result is fatal.
      return done > 0 && start < 0 ? StoreResult::Fatal(why) : StoreResult::Retry(why);
    }
    return StoreResult::Ok();
  }

  StoreResult Flush() override {
    // WriteBatch only hands the lines to the kernel; fdatasync waits until the storage has them.
    if (owned_ && fdatasync(fd_) != 0) {
      return StoreResult::Retry("cannot flush " + Name() + ": " + strerror(errno));
    }
    return StoreResult::Ok();
  }

  // Resetting both fields makes a second call harmless, as when the destructor follows an explicit
  // Close; the descriptor number might belong to another file by then.
  void Close() override {
    if (owned_ && fd_ >= 0) close(fd_);
    fd_ = -1;
    owned_ = false;
  }

 private:
  std::string Name() const { return owned_ ? settings_.path : "standard output"; }

  StoreSettings settings_;
  int fd_ = -1;
  bool owned_ = false;
  std::string text_;
};

}  // namespace

std::unique_ptr<ReportStore> MakeJsonLinesStore(const StoreSettings& settings) {
  return std::make_unique<JsonLinesStore>(settings);
}

}  // namespace service
