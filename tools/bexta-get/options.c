/* Parsing the command line of bexta-get, the way getopt_long does: joined
 * short options and values (-iI, -ofile), --name=value, "--" ending the
 * options, and one table that also writes the help. */
#include "options.h"

#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "bexta.h"
#include "url.h"

static const char *const kMethods[] = {"OPTIONS", "GET", "HEAD", "POST", "PUT", "DELETE", "TRACE"};
enum { kMethodCount = 7 };

const char bg_remote_name[] = "(the remote name)";

enum bg_option_id {
  kOptMethod,
  kOptUser,
  kOptHeader,
  kOptData,
  kOptDataAscii,
  kOptDataUrlencode,
  kOptDataBinary,
  kOptDataRaw,
  kOptJson,
  kOptUpload,
  kOptMaxRedirs,
  kOptGet,
  kOptAgent,
  kOptProxy,
  kOptNoProxy,
  kOptProxyUser,
  kOptCacert,
  kOptOutput,
  kOptRemoteName,
  kOptFail,
  kOptWriteOut,
  kOptRetry,
  kOptRetryDelay,
  kOptContinueAt,
  kOptShowError,
  kOptLocation,
  kOptCompressed,
  kOptInclude,
  kOptHead,
  kOptPiece,
  kOptWhole,
  kOptNoProgress,
  kOptSilent,
  kOptVerbose,
  kOptConnectTimeout,
  kOptMaxTime,
  kOptReadTimeout,
  kOptVersion,
  kOptHelp
};

typedef struct bg_option_spec {
  char short_name; /* 0: long form only */
  const char *long_name;
  const char *value_name; /* null: a flag */
  int id;
  const char *help;
} bg_option_spec;

static const bg_option_spec kOptions[] = {
    {'X', "request", "METHOD", kOptMethod, "any method name: GET, PATCH, PROPFIND, ..."},
    {'u', "user", "USER:PASSWORD", kOptUser, "Basic or Digest credentials (no prompt)"},
    {'H', "header", "'NAME: VALUE'", kOptHeader, "extra header (repeatable); 'NAME:' drops one"},
    {'d', "data", "DATA|@FILE", kOptData, "POST data as given, joined with '&' (repeatable)"},
    {0, "data-ascii", "DATA|@FILE", kOptDataAscii, "the same as -d"},
    {0, "data-urlencode", "[NAME]=TEXT", kOptDataUrlencode, "POST data %-encoded; NAME@FILE"},
    {0, "data-binary", "DATA|@FILE", kOptDataBinary, "POST data as given; @FILE as it is"},
    {0, "data-raw", "DATA", kOptDataRaw, "POST data as given, '@' included"},
    {0, "json", "DATA|@FILE", kOptJson, "POST JSON (Content-Type and Accept: application/json)"},
    {'T', "upload-file", "FILE", kOptUpload,
     "PUT the file streamed ('-': standard input, chunked)"},
    {'G', "get", NULL, kOptGet, "the data goes into the URL's query of a GET"},
    {'A', "user-agent", "TEXT", kOptAgent, "User-Agent (default bexta-get/" BG_VERSION ")"},
    {'x', "proxy", "[http://]HOST[:PORT]", kOptProxy, "HTTP proxy for this request"},
    {'U', "proxy-user", "USER:PASSWORD", kOptProxyUser, "credentials for the proxy of -x"},
    {0, "noproxy", "LIST", kOptNoProxy, "hosts reached directly, comma-separated; '*' all"},
    {0, "cacert", "FILE", kOptCacert, "trusted certificates (PEM) instead of the system's"},
    {'o', "output", "FILE", kOptOutput, "body to FILE, opened once the body starts"},
    {'O', "remote-name", NULL, kOptRemoteName, "body to the file named by the URL's last part"},
    {'f', "fail", NULL, kOptFail, "status 400 or more: exit 22 and write nothing"},
    {'w', "write-out", "FORMAT", kOptWriteOut, "print FORMAT after the transfer; @FILE"},
    {0, "retry", "N", kOptRetry, "retry N times after a transient failure"},
    {0, "retry-delay", "SECONDS", kOptRetryDelay, "wait between retries (default 1, doubling)"},
    {'C', "continue-at", "-", kOptContinueAt, "resume from the size of the output file"},
    {'S', "show-error", NULL, kOptShowError, "accepted: failures are always reported"},
    {'L', "location", NULL, kOptLocation, "accepted: redirects are always followed"},
    {0, "max-redirs", "N", kOptMaxRedirs, "follow at most N redirects (-1, or above 20: 20)"},
    {0, "compressed", NULL, kOptCompressed, "ask for a compressed body, write it decoded"},
    {'i', "include", NULL, kOptInclude, "status line and headers before the body"},
    {'I', "head", NULL, kOptHead, "HEAD request: status line and headers only"},
    {0, "piece", "BYTES", kOptPiece, "body in pieces of BYTES (default 65536)"},
    {0, "whole", NULL, kOptWhole, "body read whole into memory, then written"},
    {0, "no-progress", NULL, kOptNoProgress, "no progress bar"},
    {'s', "silent", NULL, kOptSilent, "no progress bar (failures still reported)"},
    {'v', "verbose", NULL, kOptVerbose, "URL, method, proxy, headers on stderr"},
    {0, "connect-timeout", "SECONDS", kOptConnectTimeout, "longest wait to connect, per address"},
    {0, "read-timeout", "SECONDS", kOptReadTimeout, "longest wait for data to move (2.5 is fine)"},
    {'m', "max-time", "SECONDS", kOptMaxTime, "longest time a whole transfer may take"},
    {0, "version", NULL, kOptVersion, "versions of bexta-get and the library"},
    {'h', "help", NULL, kOptHelp, "this help"},
};
enum { kOptionCount = sizeof kOptions / sizeof kOptions[0] };

int bg_text_equal_nocase(const char *a, const char *b, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    char ca = a[i], cb = b[i];
    if (ca >= 'A' && ca <= 'Z') ca = (char)(ca - 'A' + 'a');
    if (cb >= 'A' && cb <= 'Z') cb = (char)(cb - 'A' + 'a');
    if (ca != cb) return 0;
    if (!ca) break;
  }
  return 1;
}

/* The method index of a name in any letter case, or -1. */
static int method_index(const char *name) {
  for (int i = 0; i < kMethodCount; ++i)
    if (strlen(name) == strlen(kMethods[i]) &&
        bg_text_equal_nocase(name, kMethods[i], strlen(name)))
      return i;
  return -1;
}

const char *bg_method_name(int method) {
  return method >= 0 && method < kMethodCount ? kMethods[method] : "GET";
}

static void print_option(FILE *to, const bg_option_spec *spec) {
  char left[64];
  int n = spec->short_name
              ? snprintf(left, sizeof left, "-%c, --%s", spec->short_name, spec->long_name)
              : snprintf(left, sizeof left, "    --%s", spec->long_name);
  if (spec->value_name && n > 0 && (size_t)n < sizeof left)
    snprintf(left + n, sizeof left - (size_t)n, " %s", spec->value_name);
  fprintf(to, "  %-30s %s\n", left, spec->help);
}

void bg_help(FILE *to) {
  fputs(
      "usage: bexta-get [options] URL...\n"
      "Fetches http:// or https:// URLs and writes the bodies to standard output.\n\n"
      "Options (short ones join: -iI, -ofile; long ones take --name=value;\n"
      "-- ends the options; -o and -O go to the URLs in the order given):\n",
      to);
  for (int i = 0; i < kOptionCount; ++i) print_option(to, &kOptions[i]);
  fputs(
      "\nThe headers printed by -i and -v come in the library's order (it keeps\n"
      "them by name), not in the order the server sent them.\n"
      "Method names may be in any letter case (-X post).\n"
      "http://USER:PASSWORD@HOST/ in the URL works like -u (-u wins).\n"
      "\nExit status (curl's numbers where the cause is the same):\n"
      "  0  every transfer completed (without -f, whatever the HTTP status)\n"
      "  2  bad usage          3  bad URL             6  name not resolved\n"
      "  7  connect failed    18  body cut short     22  HTTP error with -f\n"
      " 23  write error       26  upload read error  28  time-out\n"
      " 35  TLS handshake     47  too many redirects 56  receive failure\n"
      " 60  certificate not verified (see the manual page for the others)\n"
      "With several URLs, the status of the first that failed.\n"
      "\nEnvironment (read by the library while no -x is given):\n"
      "  http_proxy   proxy for http:// requests, [http://]HOST[:PORT]\n"
      "  https_proxy  proxy for https:// requests (then HTTPS_PROXY)\n"
      "  no_proxy     hosts reached directly (host endings, optionally :PORT)\n"
      "  On Windows also the values http_proxy and no_proxy under the\n"
      "  registry key HKEY_LOCAL_MACHINE\\SOFTWARE\\VESKAR.\n"
      "  Certificates are always verified (there is no -k): on Linux against\n"
      "  the system's trust store or --cacert (SSL_CERT_FILE, SSL_CERT_DIR),\n"
      "  on Windows against the Windows certificate store.\n",
      to);
}

void bg_version(FILE *to) {
  fputs("bexta-get " BG_VERSION "\nbuilt with the bexta library " BG_VERSION "\n", to);
}

int bg_list_add(bg_list *list, const char *item) {
  if (list->count == list->capacity) {
    int capacity = list->capacity ? list->capacity * 2 : 8;
    const char **items = realloc((void *)list->items, (size_t)capacity * sizeof *items);
    if (!items) {
      fprintf(stderr, "bexta-get: out of memory\n");
      return 1;
    }
    list->items = items;
    list->capacity = capacity;
  }
  list->items[list->count++] = item;
  return 0;
}

static void list_free(bg_list *list) {
  free((void *)list->items);
  memset(list, 0, sizeof *list);
}

void bg_free_options(bg_options *opt) {
  list_free(&opt->urls);
  list_free(&opt->outputs);
  list_free(&opt->headers);
  bg_data_free(&opt->data);
  bg_buffer_free(&opt->write_out_file);
}

/* Seconds with decimals, as whole milliseconds; 0 means no limit. */
static int parse_seconds(const char *name, const char *value, int32_t *ms) {
  char *end = NULL;
  errno = 0;
  double seconds = strtod(value, &end);
  if (!*value || *end || errno || !(seconds >= 0) || seconds * 1000.0 > 2147483647.0) {
    fprintf(stderr, "bexta-get: --%s wants a number of seconds such as 2.5, not '%s'\n", name,
            value);
    return 1;
  }
  *ms = (int32_t)ceil(seconds * 1000.0);
  return 0;
}

/* A whole number from low to 2^31 - 1. */
static int parse_count(const char *name, const char *value, long low, int32_t *count) {
  char *end = NULL;
  errno = 0;
  long n = strtol(value, &end, 10);
  if (!*value || *end || errno || n < low || n > 0x7fffffffL) {
    fprintf(stderr, "bexta-get: --%s wants a whole number from %ld, not '%s'\n", name, low, value);
    return 1;
  }
  *count = (int32_t)n;
  return 0;
}

/* A CR or LF would end the header line early and start another one of the
 * user's making. */
static int refuse_line_break(const char *what, const char *value) {
  if (!strpbrk(value, "\r\n")) return 0;
  fprintf(stderr, "bexta-get: %s holds a line break (CR or LF), which cannot go in a header\n",
          what);
  return 1;
}

static int take_header(const char *value, bg_options *opt) {
  if (!strchr(value, ':') || value[0] == ':') {
    fprintf(stderr, "bexta-get: -H wants 'Name: value' (or 'Name:' to drop it), not '%s'\n", value);
    return 1;
  }
  return refuse_line_break("the -H value", value) || bg_list_add(&opt->headers, value);
}

/* The library reaches proxies over plain HTTP only; another scheme would be
 * read as a host name and fail later with a less helpful message. */
static int take_proxy(const char *value, bg_options *opt) {
  const char *scheme_end = strstr(value, "://");
  if (scheme_end &&
      !((size_t)(scheme_end - value) == 4 && bg_text_equal_nocase(value, "http", 4))) {
    fprintf(stderr, "bexta-get: only http:// proxies are supported, not '%s'\n", value);
    return 1;
  }
  opt->proxy = value;
  return bg_check_proxy(value);
}

static int take_write_out(const char *value, bg_options *opt) {
  opt->write_out = value;
  if (value[0] != '@') return 0;
  bg_buffer_free(&opt->write_out_file);
  if (bg_read_file(value + 1, "the -w format", &opt->write_out_file)) return 1;
  opt->write_out = opt->write_out_file.bytes;
  return 0;
}

static int take_continue_at(const char *value, bg_options *opt) {
  if (strcmp(value, "-") == 0) {
    opt->resume = 1;
    return 0;
  }
  fprintf(stderr, "bexta-get: -C takes '-' (resume from the size of the output file), not '%s'\n",
          value);
  return 1;
}

/* The seven names the library numbers go by their number, in any letter
 * case; any other name as it is (the library checks it is a token). */
static int take_method(const char *value, bg_options *opt) {
  opt->method = method_index(value);
  opt->method_name = opt->method >= 0 ? NULL : value;
  if (!*value) {
    fprintf(stderr, "bexta-get: -X wants a method name\n");
    return 1;
  }
  return 0;
}

static int take_user(const char *value, bg_options *opt) {
  if (strchr(value, ':')) {
    opt->credentials = value;
    return 0;
  }
  fprintf(stderr,
          "bexta-get: -u wants USER:PASSWORD; give the password after a colon "
          "(bexta-get never prompts)\n");
  return 1;
}

static int apply_value(const bg_option_spec *spec, const char *value, bg_options *opt) {
  switch (spec->id) {
    case kOptMethod:
      return take_method(value, opt);
    case kOptUser:
      return take_user(value, opt);
    case kOptHeader:
      return take_header(value, opt);
    case kOptData:
    case kOptDataAscii:
      return bg_data_add(&opt->data, kDataAscii, value);
    case kOptDataUrlencode:
      return bg_data_add(&opt->data, kDataUrlencode, value);
    case kOptDataBinary:
      return bg_data_add(&opt->data, kDataBinary, value);
    case kOptDataRaw:
      return bg_data_add(&opt->data, kDataRaw, value);
    case kOptJson:
      return bg_data_add(&opt->data, kDataJson, value);
    case kOptUpload:
      opt->upload = value;
      return 0;
    case kOptMaxRedirs:
      return parse_count(spec->long_name, value, -1, &opt->max_redirs);
    case kOptAgent:
      opt->user_agent = value;
      return refuse_line_break("the -A value", value);
    case kOptProxy:
      return take_proxy(value, opt);
    case kOptProxyUser:
      if (strchr(value, ':')) {
        opt->proxy_user = value;
        return 0;
      }
      fprintf(stderr, "bexta-get: -U wants USER:PASSWORD (bexta-get never prompts)\n");
      return 1;
    case kOptNoProxy:
      opt->no_proxy = value;
      return 0;
    case kOptCacert:
      opt->cacert = value;
      return 0;
    case kOptOutput:
      return bg_list_add(&opt->outputs, value);
    case kOptWriteOut:
      return take_write_out(value, opt);
    case kOptRetry:
      return parse_count(spec->long_name, value, 0, &opt->retries);
    case kOptRetryDelay:
      return parse_seconds(spec->long_name, value, &opt->retry_delay_ms);
    case kOptContinueAt:
      return take_continue_at(value, opt);
    case kOptPiece:
      return parse_count(spec->long_name, value, 1, &opt->piece);
    case kOptConnectTimeout:
      return parse_seconds(spec->long_name, value, &opt->connect_timeout_ms);
    case kOptReadTimeout:
      return parse_seconds(spec->long_name, value, &opt->read_timeout_ms);
    case kOptMaxTime:
      return parse_seconds(spec->long_name, value, &opt->max_time_ms);
  }
  return 0;
}

static void apply_flag(const bg_option_spec *spec, bg_options *opt) {
  switch (spec->id) {
    case kOptGet:
      opt->data_in_query = 1;
      break;
    case kOptRemoteName:
      bg_list_add(&opt->outputs, bg_remote_name);
      break;
    case kOptFail:
      opt->fail = 1;
      break;
    case kOptCompressed:
      opt->compressed = 1;
      break;
    case kOptInclude:
      opt->include_head = 1;
      break;
    case kOptHead:
      opt->head_only = 1;
      break;
    case kOptWhole:
      opt->whole = 1;
      break;
    case kOptNoProgress:
    case kOptSilent:
      opt->progress = 0;
      break;
    case kOptVerbose:
      opt->verbose = 1;
      break;
    case kOptVersion:
      opt->version = 1;
      break;
    case kOptHelp:
      opt->help = 1;
      break;
  }
}

static const bg_option_spec *find_short(char name) {
  for (int i = 0; i < kOptionCount; ++i)
    if (kOptions[i].short_name == name) return &kOptions[i];
  return NULL;
}

static const bg_option_spec *find_long(const char *name, size_t length) {
  for (int i = 0; i < kOptionCount; ++i)
    if (strlen(kOptions[i].long_name) == length && memcmp(kOptions[i].long_name, name, length) == 0)
      return &kOptions[i];
  return NULL;
}

/* "--name" or "--name=value" at argv[*at]; takes the next argument as the
 * value when the option needs one and none is joined. */
static int parse_long(int argc, char **argv, int *at, bg_options *opt) {
  const char *name = argv[*at] + 2;
  const char *equals = strchr(name, '=');
  size_t length = equals ? (size_t)(equals - name) : strlen(name);
  const bg_option_spec *spec = find_long(name, length);
  if (!spec) {
    fprintf(stderr, "bexta-get: unknown option --%.*s (try --help)\n", (int)length, name);
    return 1;
  }
  if (!spec->value_name) {
    if (equals) {
      fprintf(stderr, "bexta-get: option --%s takes no value\n", spec->long_name);
      return 1;
    }
    apply_flag(spec, opt);
    return 0;
  }
  if (equals) return apply_value(spec, equals + 1, opt);
  if (*at + 1 >= argc) {
    fprintf(stderr, "bexta-get: option --%s needs a value (%s)\n", spec->long_name,
            spec->value_name);
    return 1;
  }
  return apply_value(spec, argv[++*at], opt);
}

/* A cluster of short options such as "-iI" or "-ofile" at argv[*at]. */
static int parse_short(int argc, char **argv, int *at, bg_options *opt) {
  for (const char *p = argv[*at] + 1; *p; ++p) {
    const bg_option_spec *spec = find_short(*p);
    if (!spec) {
      fprintf(stderr, "bexta-get: unknown option -%c (try --help)\n", *p);
      return 1;
    }
    if (!spec->value_name) {
      apply_flag(spec, opt);
      continue;
    }
    if (p[1]) return apply_value(spec, p + 1, opt);
    if (*at + 1 >= argc) {
      fprintf(stderr, "bexta-get: option -%c needs a value (%s)\n", *p, spec->value_name);
      return 1;
    }
    return apply_value(spec, argv[++*at], opt);
  }
  return 0;
}

/* Combinations that cannot mean what the user wants. */
static int check_combinations(bg_options *opt) {
  if (opt->head_only) {
    opt->method = BEXTA_METHOD_HEAD;
    opt->include_head = 1;
  }
  if (opt->data.parts && opt->method == BEXTA_METHOD_HEAD && !opt->data_in_query) {
    fprintf(stderr, "bexta-get: -d cannot go with -I or HEAD: a HEAD request sends no body\n");
    return 1;
  }
  if (opt->upload &&
      ((opt->data.parts && !opt->data_in_query) || opt->method == BEXTA_METHOD_HEAD)) {
    fprintf(stderr, "bexta-get: -T cannot go with -d or HEAD: the request has one body\n");
    return 1;
  }
  if (opt->proxy_user && !opt->proxy) {
    fprintf(stderr, "bexta-get: -U goes with -x: name the proxy its credentials are for\n");
    return 1;
  }
  if (opt->whole && opt->piece) {
    fprintf(stderr, "bexta-get: --whole and --piece exclude each other\n");
    return 1;
  }
  if (opt->method < 0 && opt->upload) opt->method = BEXTA_METHOD_PUT;
  if (opt->method < 0)
    opt->method = opt->data.parts && !opt->data_in_query ? BEXTA_METHOD_POST : BEXTA_METHOD_GET;
  if (!opt->whole && !opt->piece) opt->piece = kBgDefaultPiece;
  if (!opt->urls.count) {
    fprintf(stderr, "bexta-get: no URL given (usage: bexta-get [options] URL...; see --help)\n");
    return 1;
  }
  if (opt->outputs.count > opt->urls.count) {
    fprintf(stderr, "bexta-get: more -o and -O (%d) than URLs (%d)\n", opt->outputs.count,
            opt->urls.count);
    return 1;
  }
  return 0;
}

int bg_parse_options(int argc, char **argv, bg_options *opt) {
  memset(opt, 0, sizeof *opt);
  opt->method = -1;
  opt->progress = 1;
  opt->connect_timeout_ms = -1;
  opt->read_timeout_ms = -1;
  opt->retry_delay_ms = -1;
  opt->max_redirs = -1;
  int options_end = 0;
  for (int i = 1; i < argc; ++i) {
    const char *arg = argv[i];
    int failed;
    if (options_end || arg[0] != '-' || !arg[1]) {
      failed = bg_list_add(&opt->urls, arg);
    } else if (strcmp(arg, "--") == 0) {
      options_end = 1;
      failed = 0;
    } else if (arg[1] == '-') {
      failed = parse_long(argc, argv, &i, opt);
    } else {
      failed = parse_short(argc, argv, &i, opt);
    }
    if (failed) return 1;
  }
  if (opt->help || opt->version) return 0;
  return check_combinations(opt);
}
