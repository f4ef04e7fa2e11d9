/* Parsing the command line of bexta-get. */
#include "options.h"

#include <stdlib.h>
#include <string.h>

static const char *const kMethods[] = {"OPTIONS", "GET", "HEAD", "POST", "PUT", "DELETE", "TRACE"};
#define BG_METHOD_COUNT 7
#define BG_HEAD 2

void bg_usage(FILE *to) {
  fputs(
      "usage: bexta-get [options] URL\n"
      "  -X METHOD        request method (GET, HEAD, POST, PUT, DELETE, OPTIONS, TRACE)\n"
      "  -u USER:PASSWORD credentials (Basic, or Digest when the server asks)\n"
      "  -H 'Name: value' extra request header (repeatable)\n"
      "  -d name=value    form field (repeatable; makes the request a POST)\n"
      "  -x PROXY         proxy, host[:port]\n"
      "  --noproxy LIST   hosts reached directly, comma-separated\n"
      "  -o FILE          write the body to FILE\n"
      "  -i               print the status line and headers\n"
      "  -I               HEAD request (status line and headers only)\n"
      "  --piece N        fetch in pieces of N bytes, streaming to the output\n"
      "  -h               this help\n",
      to);
}

int bg_method_index(const char *name) {
  for (int i = 0; i < BG_METHOD_COUNT; ++i)
    if (strcmp(name, kMethods[i]) == 0) return i;
  return -1;
}

static int add_to(const char **list, int *count, const char *item, const char *what) {
  if (*count >= BG_MAX_LIST) {
    fprintf(stderr, "bexta-get: too many %s (at most %d)\n", what, BG_MAX_LIST);
    return 1;
  }
  list[(*count)++] = item;
  return 0;
}

static int takes_value(const char *arg) {
  static const char *const kWithValue[] = {"-X", "-u",        "-H", "-d",
                                           "-x", "--noproxy", "-o", "--piece"};
  for (size_t i = 0; i < sizeof kWithValue / sizeof kWithValue[0]; ++i)
    if (strcmp(arg, kWithValue[i]) == 0) return 1;
  return 0;
}

static int apply_option(const char *name, const char *value, bg_options *opt) {
  if (strcmp(name, "-X") == 0) {
    opt->method = bg_method_index(value);
    if (opt->method < 0) {
      fprintf(stderr, "bexta-get: unknown method %s\n", value);
      return 1;
    }
  } else if (strcmp(name, "-u") == 0) {
    if (!strchr(value, ':')) {
      fprintf(stderr, "bexta-get: -u wants USER:PASSWORD\n");
      return 1;
    }
    opt->credentials = value;
  } else if (strcmp(name, "-H") == 0) {
    if (!strchr(value, ':')) {
      fprintf(stderr, "bexta-get: -H wants 'Name: value'\n");
      return 1;
    }
    return add_to(opt->headers, &opt->header_count, value, "headers");
  } else if (strcmp(name, "-d") == 0) {
    return add_to(opt->fields, &opt->field_count, value, "form fields");
  } else if (strcmp(name, "-x") == 0) {
    opt->proxy = value;
  } else if (strcmp(name, "--noproxy") == 0) {
    opt->no_proxy = value;
  } else if (strcmp(name, "-o") == 0) {
    opt->output = value;
  } else if (strcmp(name, "--piece") == 0) {
    char *end = NULL;
    long n = strtol(value, &end, 10);
    if (!*value || *end || n <= 0 || n > 0x7fffffffL) {
      fprintf(stderr, "bexta-get: --piece wants a positive number of bytes\n");
      return 1;
    }
    opt->piece = (int32_t)n;
  }
  return 0;
}

int bg_parse_options(int argc, char **argv, bg_options *opt) {
  memset(opt, 0, sizeof *opt);
  opt->method = -1;
  for (int i = 1; i < argc; ++i) {
    const char *arg = argv[i];
    if (strcmp(arg, "-h") == 0 || strcmp(arg, "--help") == 0) {
      opt->help = 1;
      return 0;
    }
    if (strcmp(arg, "-i") == 0) {
      opt->include_head = 1;
    } else if (strcmp(arg, "-I") == 0) {
      opt->method = BG_HEAD;
      opt->include_head = 1;
    } else if (takes_value(arg)) {
      if (i + 1 >= argc) {
        fprintf(stderr, "bexta-get: %s needs a value\n", arg);
        return 1;
      }
      if (apply_option(arg, argv[++i], opt)) return 1;
    } else if (arg[0] == '-' && arg[1]) {
      fprintf(stderr, "bexta-get: unknown option %s (try -h)\n", arg);
      return 1;
    } else if (opt->url) {
      fprintf(stderr, "bexta-get: only one URL, please\n");
      return 1;
    } else {
      opt->url = arg;
    }
  }
  if (!opt->url) {
    bg_usage(stderr);
    return 1;
  }
  return 0;
}
