// The HTTP client on libcurl: one multi handle, driven by a worker thread of its own, and a fresh
// easy handle for every exchange. The multi handle keeps the pool of idle connections, so nothing
// is lost by not reusing an easy handle, while an easy handle that a failure left half-used can
// never spoil the next request (libcurl 7.88 keeps its receive buffer after a failed name lookup
// and then refuses CURLOPT_BUFFERSIZE on it). Redirects are followed here rather than by libcurl
// so that the method, the body and the credentials are handled per redirect code, only http and
// https are ever reached, and the first time limit ends exactly when the final answer's headers
// are in.

#include <curl/curl.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>

#include "base/utf8.h"
#include "platform/http_client.h"

namespace vellumark::platform {
namespace {

using Clock = std::chrono::steady_clock;

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

std::string_view trim_blanks(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The scheme of an absolute reference in lower case, or empty for a relative one.
std::string scheme_of(std::string_view reference) {
  const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (reference.empty() || !alpha(reference[0])) return {};
  for (size_t i = 1; i < reference.size(); ++i) {
    const char c = reference[i];
    if (c == ':') {
      std::string scheme(reference.substr(0, i));
      std::transform(scheme.begin(), scheme.end(), scheme.begin(), ascii_lower);
      return scheme;
    }
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return {};
  }
  return {};
}

struct UrlHandle {
  CURLU* h = curl_url();
  ~UrlHandle() { curl_url_cleanup(h); }
  UrlHandle() = default;
  UrlHandle(const UrlHandle&) = delete;
  UrlHandle& operator=(const UrlHandle&) = delete;

  std::optional<std::string> get(CURLUPart part, unsigned flags = 0) const {
    char* text = nullptr;
    if (!h || curl_url_get(h, part, &text, flags) != CURLUE_OK) return std::nullopt;
    std::string out(text);
    curl_free(text);
    return out;
  }
};

// A redirect target: `location` resolved against `base`; nothing when it cannot be resolved.
std::optional<std::string> resolve_location(const std::string& base, std::string_view location) {
  const std::string scheme = scheme_of(location);
  // Kept as written, so the failure can name it.
  if (!scheme.empty() && scheme != "http" && scheme != "https") return std::string(location);
  UrlHandle url;
  if (!url.h || curl_url_set(url.h, CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return {};
  const std::string relative(location);
  if (curl_url_set(url.h, CURLUPART_URL, relative.c_str(), CURLU_URLENCODE) != CURLUE_OK) return {};
  return url.get(CURLUPART_URL);
}

std::string origin_of(const std::string& address) {
  UrlHandle url;
  if (!url.h || curl_url_set(url.h, CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) return {};
  std::string host = url.get(CURLUPART_HOST).value_or("");
  std::transform(host.begin(), host.end(), host.begin(), ascii_lower);
  return url.get(CURLUPART_SCHEME).value_or("") + "://" + host + ":" +
         url.get(CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
}

void erase_headers(HttpRequest& request, std::initializer_list<std::string_view> names) {
  std::erase_if(request.headers, [&](const auto& header) {
    return std::find(names.begin(), names.end(), header.first) != names.end();
  });
}

// The request that a redirect answer asks for, as browsers make it: 303 turns anything but GET
// and HEAD into a GET, 301 and 302 turn a POST into one; credentials stay with their origin.
void follow_redirect(HttpRequest& request, long status, std::string target) {
  const bool to_get = (status == 303 && request.method != "GET" && request.method != "HEAD") ||
                      ((status == 301 || status == 302) && request.method == "POST");
  if (to_get) {
    request.method = "GET";
    request.body.reset();
    erase_headers(request, {"content-type", "content-length", "content-encoding",
                            "content-language", "content-location", "transfer-encoding"});
  }
  if (origin_of(request.url) != origin_of(target))
    erase_headers(request, {"authorization", "cookie", "proxy-authorization"});
  request.url = std::move(target);
}

// What one transfer brings back; filled by libcurl's callbacks on the worker thread.
struct Exchange {
  Exchange(const std::string& address, const HttpClientLimits& client_limits, CURL* handle,
           HttpResponseSink& target)
      : url(address), limits(client_limits), easy(handle), sink(target) {}

  const std::string& url;
  const HttpClientLimits& limits;
  CURL* easy;
  HttpResponseSink& sink;

  long status = 0;
  std::vector<std::string> set_cookies;
  std::optional<std::string> location;
  // The answer is a redirect to follow; its body is not wanted. Empty when its target cannot be
  // made out.
  std::optional<std::string> redirect_to;
  // The final answer's headers are in: the body's own time limit runs.
  bool head_done = false;
  Clock::time_point body_deadline;
  uint64_t body_bytes = 0;
};

std::optional<uint64_t> declared_length(CURL* easy) {
  curl_off_t length = -1;
  if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK ||
      length < 0)
    return std::nullopt;
  return static_cast<uint64_t>(length);
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  Exchange& ex = *static_cast<Exchange*>(user);
  const size_t n = size * count;
  const std::string_view line(data, n);
  if (ex.head_done) return n;  // trailers of a chunked body
  try {
    if (line.starts_with("HTTP/")) {
      // A new answer starts (after an interim 1xx one): only its own lines count.
      const size_t space = line.find(' ');
      ex.status = 0;
      for (size_t i = space + 1; space != std::string_view::npos && i < line.size(); ++i) {
        if (line[i] < '0' || line[i] > '9') break;
        ex.status = ex.status * 10 + (line[i] - '0');
        if (ex.status > 999) break;
      }
      ex.set_cookies.clear();
      ex.location.reset();
      return n;
    }
    if (trim_blanks(line).empty()) {
      if (ex.status >= 100 && ex.status < 200) return n;
      if (is_redirect_status(ex.status) && ex.location)
        ex.redirect_to = resolve_location(ex.url, *ex.location).value_or("");
      if (!ex.redirect_to) {
        ex.head_done = true;
        ex.body_deadline = Clock::now() + ex.limits.body;
        const std::optional<uint64_t> length = declared_length(ex.easy);
        if (length && *length > ex.limits.max_body_bytes) return 0;  // too long to take
        ex.sink.head(static_cast<uint16_t>(ex.status), ex.set_cookies, length);
      }
      return n;
    }
    if (line.front() == ' ' || line.front() == '\t') return n;  // obsolete line folding
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trim_blanks(line.substr(colon + 1));
    if (equals_ignoring_case(name, "set-cookie")) {
      ex.set_cookies.emplace_back(value);
    } else if (equals_ignoring_case(name, "location") && !ex.location) {
      ex.location.emplace(value);
    }
  } catch (...) {
    return 0;  // an exception must not cross libcurl; the transfer ends as failed
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  Exchange& ex = *static_cast<Exchange*>(user);
  const size_t n = size * count;
  if (!ex.head_done) return n;  // a redirect answer's body: not wanted
  if (n > ex.limits.max_body_bytes - ex.body_bytes) return 0;  // more than the client takes
  ex.body_bytes += n;
  try {
    if (!ex.sink.body(std::string_view(data, n))) return 0;
  } catch (...) {
    return 0;
  }
  return n;  // libcurl ends the transfer on anything else: the body cannot be read whole
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

bool has_header(const HttpRequest& request, std::string_view name) {
  return std::any_of(request.headers.begin(), request.headers.end(),
                     [&](const auto& header) { return header.first == name; });
}

std::optional<HeaderList> header_list(const HttpRequest& request) {
  HeaderList list;
  const auto add = [&list](const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown) return false;
    (void)list.release();
    list.reset(grown);
    return true;
  };
  for (const auto& [name, value] : request.headers) {
    // libcurl drops a header whose value is blank; "name;" is its way to send one, empty, as a
    // server would read a blank value anyway.
    if (!add(trim_blanks(value).empty() ? name + ";" : name + ": " + value)) return std::nullopt;
  }
  if (!has_header(request, "accept") && !add("accept: */*")) return std::nullopt;
  // libcurl's own additions that no one asked for: Expect on larger bodies, a form content type.
  if (!has_header(request, "expect") && !add("Expect:")) return std::nullopt;
  if (request.body && !has_header(request, "content-type") && !add("Content-Type:"))
    return std::nullopt;
  return list;
}

class CurlHttpClient final : public HttpClient {
 public:
  CurlHttpClient(const HttpClientLimits& limits, CURLM* multi) : limits_(limits), multi_(multi) {}

  ~CurlHttpClient() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    stop_ = true;
    wake_.notify_all();
    curl_multi_wakeup(multi_);
    if (worker_.joinable()) worker_.join();
    curl_multi_cleanup(multi_);
  }

  void start() {
    worker_ = std::thread([this] { work(); });
  }

  void perform(HttpRequest request, std::function<void(HttpOutcome)> done) override {
    auto collector = std::make_shared<HttpResponseCollector>();
    perform(std::move(request), collector,
            [collector, done = std::move(done)](std::optional<HttpFailure> failure) {
              collector->room = {};
              if (failure) {
                done(std::move(*failure));
              } else {
                done(std::move(collector->response));
              }
            });
  }

  void perform(HttpRequest request, std::shared_ptr<HttpResponseSink> sink,
               std::function<void(std::optional<HttpFailure>)> done) override {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(Job{std::move(request), std::move(sink), std::move(done)});
    }
    wake_.notify_one();
  }

 private:
  struct Job {
    HttpRequest request;
    std::shared_ptr<HttpResponseSink> sink;
    std::function<void(std::optional<HttpFailure>)> done;
  };

  struct RunEnd {
    bool stopped = false;  // the client is being destroyed
    std::optional<HttpFailure> failure;
  };

  enum class TransferEnd { complete, failed, timed_out, stopped };

  void work() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      RunEnd end;
      try {
        end = run(job.request, *job.sink);
      } catch (const std::exception&) {
        end.failure = HttpFailure{HttpFailure::Kind::sending, job.request.url};
      }
      if (end.stopped) return;
      try {
        job.done(std::move(end.failure));
      } catch (...) {
        // The worker must outlive a failing caller; the caller's answer is its own affair.
      }
    }
  }

  RunEnd run(HttpRequest& request, HttpResponseSink& sink) {
    const auto failed = [](HttpFailure::Kind kind, std::string url) {
      // A redirect brings a server's bytes into the address, which the failure hands on as text.
      if (!is_valid_utf8(url)) url = to_valid_utf8(url);
      return RunEnd{false, HttpFailure{kind, std::move(url)}};
    };
    const Clock::time_point answer_deadline = Clock::now() + limits_.answer;
    for (int redirects = 0;; ++redirects) {
      const EasyHandle easy(curl_easy_init());
      if (!easy) return failed(HttpFailure::Kind::sending, request.url);
      Exchange ex(request.url, limits_, easy.get(), sink);
      std::optional<HeaderList> headers = header_list(request);
      if (!headers || !configure(request, *headers, ex))
        return failed(HttpFailure::Kind::sending, request.url);
      const TransferEnd end = transfer(ex, answer_deadline);
      if (end == TransferEnd::stopped) return RunEnd{true, {}};
      if (end != TransferEnd::complete) {
        return failed(ex.head_done ? HttpFailure::Kind::body : HttpFailure::Kind::sending,
                      request.url);
      }
      if (!ex.redirect_to) {
        if (!ex.head_done) return failed(HttpFailure::Kind::sending, request.url);
        return RunEnd{};
      }
      if (redirects >= limits_.max_redirects)
        return failed(HttpFailure::Kind::redirect, request.url);
      // A target that cannot be made out is named as the server wrote it.
      if (ex.redirect_to->empty())
        return failed(HttpFailure::Kind::unsupported_address, ex.location.value_or(""));
      const std::string scheme = scheme_of(*ex.redirect_to);
      if (scheme != "http" && scheme != "https")
        return failed(HttpFailure::Kind::unsupported_address, *ex.redirect_to);
      follow_redirect(request, ex.status, std::move(*ex.redirect_to));
    }
  }

  static bool configure(const HttpRequest& request, const HeaderList& headers, Exchange& ex) {
    CURL* const easy = ex.easy;
    bool ok = curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 256L * 1024) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_HEADERDATA, &ex) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_WRITEDATA, &ex) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
    if (ok && request.body) {
      ok = curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                            static_cast<curl_off_t>(request.body->size())) == CURLE_OK &&
           curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body->data()) == CURLE_OK;
    }
    // The method goes on the wire exactly as written; only HEAD changes how the answer is read.
    if (ok && request.method != (request.body ? "POST" : "GET"))
      ok = curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str()) == CURLE_OK;
    if (ok && request.method == "HEAD") ok = curl_easy_setopt(easy, CURLOPT_NOBODY, 1L) == CURLE_OK;
    return ok;
  }

  TransferEnd transfer(Exchange& ex, Clock::time_point answer_deadline) {
    if (curl_multi_add_handle(multi_, ex.easy) != CURLM_OK) return TransferEnd::failed;
    TransferEnd end = TransferEnd::failed;
    for (;;) {
      int running = 0;
      if (curl_multi_perform(multi_, &running) != CURLM_OK) break;
      int queued = 0;
      if (CURLMsg* msg = curl_multi_info_read(multi_, &queued); msg && msg->msg == CURLMSG_DONE) {
        if (msg->data.result == CURLE_OK) end = TransferEnd::complete;
        break;
      }
      if (stop_) {
        end = TransferEnd::stopped;
        break;
      }
      const Clock::time_point deadline = ex.head_done ? ex.body_deadline : answer_deadline;
      const Clock::time_point now = Clock::now();
      if (now >= deadline) {
        end = TransferEnd::timed_out;
        break;
      }
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
      const int wait_ms = static_cast<int>(std::min<int64_t>(wait.count(), 1000));
      if (curl_multi_poll(multi_, nullptr, 0, wait_ms, nullptr) != CURLM_OK) break;
    }
    // Leaving mid-transfer closes that connection; a finished one stays for reuse.
    curl_multi_remove_handle(multi_, ex.easy);
    return end;
  }

  const HttpClientLimits limits_;
  CURLM* const multi_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  bool stopping_ = false;
  std::atomic<bool> stop_{false};
  std::thread worker_;
};

}  // namespace

BodyRoom reserve_body(std::string& body, uint64_t length) {
  body.reserve(static_cast<size_t>(length));
  // A big body goes into 2 MiB pages where the kernel can: first touching it a 4 KiB page at a
  // time costs several times the transfer itself (a fault for each page).
  static constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  const auto start = reinterpret_cast<uintptr_t>(body.data());
  const uintptr_t from = (start + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t to = (start + body.capacity()) & ~(kHugePage - 1);
  if (to <= from) return {};
  madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
  // Clearing the pages still costs about as much as the transfer, and several times more where
  // the host has taken them back: a thread of their own clears them while the bytes arrive.
  // Populating never writes, so it may run ahead of or behind the body's own writes.
  if (to - from < 4 * kHugePage) return {};
  try {
    return BodyRoom(std::jthread([from, to](std::stop_token stop) {
      for (uintptr_t at = from; at < to && !stop.stop_requested(); at += kHugePage) {
        if (madvise(reinterpret_cast<void*>(at), kHugePage, MADV_POPULATE_WRITE) != 0) return;
      }
    }));
  } catch (const std::system_error&) {
    return {};  // no thread to spare: the body's own writes fault the pages in
  }
}

Result<std::unique_ptr<HttpClient>> create_http_client(const HttpClientLimits& limits) {
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global != CURLE_OK) return error(curl_easy_strerror(global));
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (!info || !(info->features & CURL_VERSION_SSL)) return error("libcurl has no TLS support");
  CURLM* multi = curl_multi_init();
  if (!multi) return error("libcurl could not make its multi handle");
  auto client = std::make_unique<CurlHttpClient>(limits, multi);
  try {
    client->start();
  } catch (const std::system_error& e) {
    return error(std::string("cannot start the worker thread: ") + e.what());
  }
  return std::unique_ptr<HttpClient>(std::move(client));
}

}  // namespace vellumark::platform
