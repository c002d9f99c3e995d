/*
 * Turns the [stream] settings into JetStream calls that look for a stream or consumer first and
 * make it only when the servers say it is missing. Fill builds the configuration wanted,
 * Differences compares it with the one found, and EnsureStream uses both. EnsureSources runs
 * EnsureStream once for each regional stream, in that region's domain. BindConsumer needs the
 * stream to be there already. Several sinks may start at once, so losing the race to make
 * something is not a failure in itself.
 */
#include "qos-sink/stream_setup.h"

#include <vector>

#include "stream/stream_link.h"

namespace qos_sink {
namespace {

// JetStream takes its durations as whole nanoseconds, while the settings are in seconds.
constexpr int64_t kNanos = 1000000000;

// The JetStream API's code for a stream or a consumer that is not there.
constexpr int kStreamNotFound = 10059;
// The lookups test these codes beside NATS_NOT_FOUND, so either sign of absence leads on to making
// the thing.
constexpr int kConsumerNotFound = 10014;

// Whatever is not named here becomes interest; the settings table lets only the three words
// through.
jsRetentionPolicy Retention(const std::string& name) {
  if (name == "limits") return js_LimitsPolicy;
  if (name == "workqueue") return js_WorkQueuePolicy;
  return js_InterestPolicy;
}

const char* RetentionName(jsRetentionPolicy policy) {
  switch (policy) {
    case js_LimitsPolicy:
      return "limits";
    case js_WorkQueuePolicy:
      return "workqueue";
    default:
      return "interest";
  }
}

// Zero and negative values both read "none", since no limit is written as -1 for bytes and as 0
// for age; the two forms must not count as a difference.
std::string Limit(int64_t value) { return value <= 0 ? "none" : std::to_string(value); }

// The code is added only when the API gave one; zero means there is none to show.
std::string Failed(const std::string& what, natsStatus status, jsErrCode code) {
  std::string text = what + ": " + stream::LastNatsError(status);
  if (code != 0) text += " (code " + std::to_string(static_cast<int>(code)) + ")";
  return text;
}

// A stream's configuration as [stream] asks for it, with what it points to.
struct Wanted {
  // The configuration holds bare pointers into these members and into the StreamSettings it was
  // filled from. Once filled, this object must not be copied or moved, and the settings must
  // outlive it.
  std::string subject;
  const char* subjects[1] = {nullptr};
  std::vector<std::string> apis;
  std::vector<jsExternalStream> externals;
  std::vector<jsStreamSource> sources;
  std::vector<jsStreamSource*> source_list;
  jsStreamConfig config;
};

// A stream that gathers other domains' streams takes no subjects of its
// own: its messages come from those, with their subjects.
void Fill(const StreamSettings& settings, Wanted* wanted) {
  jsStreamConfig* config = &wanted->config;
  jsStreamConfig_Init(config);
  config->Name = settings.name.c_str();
  const size_t count = settings.sources.size();
  // Sized before the loop because the loop stores addresses of elements; growing a vector later
  // would move them and leave those pointers dangling.
  wanted->apis.resize(count);
  wanted->externals.resize(count);
  wanted->sources.resize(count);
  for (size_t i = 0; i < count; ++i) {
    // The domain "eu" gives "$JS.eu.API", the prefix under which that domain's JetStream API is
    // reached.
    wanted->apis[i] = "$JS." + settings.sources[i].domain + ".API";
    jsExternalStream_Init(&wanted->externals[i]);
    wanted->externals[i].APIPrefix = wanted->apis[i].c_str();
    wanted->externals[i].DeliverPrefix = "";
    jsStreamSource_Init(&wanted->sources[i]);
    wanted->sources[i].Name = settings.sources[i].name.c_str();
    wanted->sources[i].External = &wanted->externals[i];
    wanted->source_list.push_back(&wanted->sources[i]);
  }
  if (count > 0) {
    config->Sources = wanted->source_list.data();
    config->SourcesLen = static_cast<int>(count);
  } else {
    // "qos.reports" becomes "qos.reports.>", which takes in each node's "qos.reports.<node>".
    wanted->subject = settings.prefix + ".>";
    wanted->subjects[0] = wanted->subject.c_str();
    config->Subjects = wanted->subjects;
    config->SubjectsLen = 1;
  }
  config->Retention = Retention(settings.retention);
  config->Storage = settings.storage == "memory" ? js_MemoryStorage : js_FileStorage;
  config->Replicas = settings.replicas;
  // JetStream writes no limit as -1 for bytes but as 0 for age, so the setting 0 is translated
  // differently in these two lines.
  config->MaxBytes = settings.max_bytes > 0 ? settings.max_bytes : -1;
  config->MaxAge = settings.max_age_s > 0 ? settings.max_age_s * kNanos : 0;
  config->Discard = settings.discard == "old" ? js_DiscardOld : js_DiscardNew;
  config->Duplicates = static_cast<int64_t>(settings.duplicate_window_s * kNanos);
}

// Each setting where the stream found differs from the one asked for.
std::string Differences(const jsStreamConfig& want, const jsStreamConfig& have) {
  std::vector<std::string> found;
  // Both sides are compared as the text that would be shown, the stream's own value first: one
  // replica found where three are wanted gives "replicas 1, not 3".
  auto differ = [&](const char* key, const std::string& theirs, const std::string& ours) {
    if (theirs != ours) found.push_back(std::string(key) + " " + theirs + ", not " + ours);
  };
  auto subjects = [](const jsStreamConfig& config) {
    std::string list;
    for (int i = 0; i < config.SubjectsLen; ++i) {
      list += (i ? "," : "") + std::string(config.Subjects[i]);
    }
    return list.empty() ? std::string("none") : list;
  };
  // Name and API prefix together identify a source, as in "REPORTS_EU@$JS.eu.API"; two domains may
  // use the same stream name.
  auto sources = [](const jsStreamConfig& config) {
    std::string list;
    for (int i = 0; i < config.SourcesLen; ++i) {
      const jsStreamSource* source = config.Sources[i];
      list += (i ? "," : "") + std::string(source->Name ? source->Name : "");
      if (source->External && source->External->APIPrefix) {
        list += std::string("@") + source->External->APIPrefix;
      }
    }
    return list.empty() ? std::string("none") : list;
  };
  differ("subjects", subjects(have), subjects(want));
  differ("sources", sources(have), sources(want));
  differ("retention", RetentionName(have.Retention), RetentionName(want.Retention));
  differ("storage", have.Storage == js_MemoryStorage ? "memory" : "file",
         want.Storage == js_MemoryStorage ? "memory" : "file");
  differ("replicas", std::to_string(have.Replicas), std::to_string(want.Replicas));
  differ("max_bytes", Limit(have.MaxBytes), Limit(want.MaxBytes));
  // Compared in whole seconds, the unit of the setting; the duplicate window may be a fraction of
  // a second, so it is compared in milliseconds, 120 s as "120000 ms".
  differ("max_age", Limit(have.MaxAge / kNanos), Limit(want.MaxAge / kNanos));
  differ("discard", have.Discard == js_DiscardOld ? "old" : "new",
         want.Discard == js_DiscardOld ? "old" : "new");
  differ("duplicate_window", std::to_string(have.Duplicates / 1000000) + " ms",
         std::to_string(want.Duplicates / 1000000) + " ms");
  std::string text;
  // Stays empty when nothing differs, which EnsureStream takes as a match.
  for (const std::string& one : found) text += (text.empty() ? "" : "; ") + one;
  return text;
}

}  // namespace

// True when the stream was there with the same settings or was made now; *made tells the two
// apart.
bool EnsureStream(jsCtx* js, const StreamSettings& settings, bool* made, std::string* problem) {
  Wanted wanted;
  Fill(settings, &wanted);
  jsStreamConfig& want = wanted.config;
  // Used only in messages; the domain actually asked is the one the context was opened for.
  const std::string where = settings.domain.empty() ? "" : " of domain " + settings.domain;
  *made = false;
  // A failed creation in the first round leads to a second lookup: a stream that has appeared
  // meanwhile is then compared like any other. Only the second round's failure to create is
  // reported.
  for (int attempt = 0; attempt < 2; ++attempt) {
    jsStreamInfo* info = nullptr;
    jsErrCode code = static_cast<jsErrCode>(0);
    natsStatus status = js_GetStreamInfo(&info, js, settings.name.c_str(), nullptr, &code);
    if (status == NATS_OK) {
      const std::string differences = Differences(want, *info->Config);
      // The differences are already copied into a string, so the stream's information can be freed
      // before either return.
      jsStreamInfo_Destroy(info);
      if (differences.empty()) return true;
      *problem = "the stream " + settings.name + where + " exists with other settings (" +
                 differences +
                 "); not changing it: make [stream] say what it has, or change the stream";
      return false;
    }
    // A lookup that failed for another reason, such as a timeout, ends here; it does not show that
    // the stream is missing.
    if (status != NATS_NOT_FOUND && code != kStreamNotFound) {
      *problem = Failed("cannot look up the stream " + settings.name + where, status, code);
      return false;
    }
    status = js_AddStream(&info, js, &want, nullptr, &code);
    if (status == NATS_OK) {
      jsStreamInfo_Destroy(info);
      *made = true;
      return true;
    }
    // Another sink made it first: look again.
    if (attempt == 0) continue;
    *problem = Failed("cannot make the stream " + settings.name + where, status, code);
  }
  return false;
}

// Stops at the first source that fails; the streams made before it stay and are already named in
// *made.
bool EnsureSources(natsConnection* connection, const StreamSettings& settings,
                   std::vector<std::string>* made, std::string* problem) {
  for (const StreamSource& source : settings.sources) {
    // A copy, so the prefix, storage, limits and duplicate window carry over to the region, and
    // only what differs there is replaced.
    StreamSettings regional = settings;
    regional.name = source.name;
    regional.domain = source.domain;
    regional.replicas = settings.source_replicas;
    // Kept until the central stream has taken them, whether or not it is
    // there to take them now: with interest retention, what a region took
    // while the central servers were away would go at once, as nobody then
    // showed interest (the regions test saw half of the reports lost).
    regional.retention = "workqueue";
    // With the list empty, Fill gives the regional stream the subjects to take; otherwise it would
    // be set up to gather the sources itself.
    regional.sources.clear();
    jsOptions options;
    jsOptions_Init(&options);
    options.Domain = source.domain.c_str();
    jsCtx* js = nullptr;
    natsStatus status = natsConnection_JetStream(&js, connection, &options);
    bool made_one = false;
    // When no context could be opened, the comma expression sets *problem and yields false, so
    // both failures leave through the same return.
    const bool ok = status == NATS_OK ? EnsureStream(js, regional, &made_one, problem)
                                      : (*problem = Failed("cannot reach domain " + source.domain,
                                                           status, static_cast<jsErrCode>(0)),
                                         false);
    // Comes before the failure return, so the context is freed either way.
    jsCtx_Destroy(js);
    if (!ok) return false;
    if (made_one) made->push_back(source.name + "@" + source.domain);
  }
  return true;
}

bool BindConsumer(jsCtx* js, const StreamSettings& settings, natsSubscription** subscription,
                  std::string* problem) {
  const std::string filter = settings.prefix + ".>";
  jsConsumerInfo* info = nullptr;
  jsErrCode code = static_cast<jsErrCode>(0);
  // Starting from a timeout lets the loop make its first try; only a further timeout repeats it,
  // four tries at most.
  natsStatus status = NATS_TIMEOUT;
  for (int attempt = 0; attempt < 4 && status == NATS_TIMEOUT; ++attempt) {
    status = js_GetConsumerInfo(&info, js, settings.name.c_str(), settings.consumer.c_str(),
                                nullptr, &code);
  }
  if (status != NATS_OK && status != NATS_NOT_FOUND && code != kConsumerNotFound) {
    *problem = Failed("cannot look up the consumer " + settings.consumer, status, code);
    return false;
  }
  if (status != NATS_OK) {
    jsConsumerConfig config;
    jsConsumerConfig_Init(&config);
    config.Durable = settings.consumer.c_str();
    config.AckPolicy = js_AckExplicit;
    // A new consumer begins with the oldest message the stream still holds, so reports published
    // before the first sink started are read too.
    config.DeliverPolicy = js_DeliverAll;
    config.AckWait = static_cast<int64_t>(settings.ack_wait_s * kNanos);
    // No bound on deliveries: a message that stays unacknowledged through a long store outage is
    // not given up.
    config.MaxDeliver = -1;
    config.MaxAckPending = settings.max_ack_pending;
    config.FilterSubject = filter.c_str();
    // A stream just made may not have its leader yet: its first requests
    // can time out.
    for (int attempt = 0; attempt < 4; ++attempt) {
      status = js_AddConsumer(&info, js, settings.name.c_str(), &config, nullptr, &code);
      if (status != NATS_TIMEOUT) break;
    }
    // Made by another sink meanwhile: that one is bound below.
    if (status != NATS_OK && code != 10148 && code != 10013) {
      *problem = Failed("cannot make the consumer " + settings.consumer, status, code);
      return false;
    }
  }
  // Filled by the lookup or by the creation, and needed only as a sign that the consumer is there;
  // a consumer found is used with the settings it has.
  jsConsumerInfo_Destroy(info);
  jsSubOptions options;
  jsSubOptions_Init(&options);
  // Bound to the consumer, not made by the subscription: ending the
  // subscription leaves it for the other sinks and the next start.
  options.Stream = settings.name.c_str();
  options.Consumer = settings.consumer.c_str();
  // The subject is the same filter a new consumer is made with above.
  status = js_PullSubscribe(subscription, js, filter.c_str(), settings.consumer.c_str(), nullptr,
                            &options, &code);
  if (status != NATS_OK) {
    *problem = Failed("cannot subscribe to the consumer " + settings.consumer, status, code);
    return false;
  }
  return true;
}

}  // namespace qos_sink
