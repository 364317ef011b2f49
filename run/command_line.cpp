#include "run/command_line.h"

#include <cstring>

#include "base/fatal.h"
#include "base/settings.h"
#include "base/source_path.h"

const char usage_text[] =
    "TORVEX  [-q] [-v] [-p] [-s N]  source  volume  image\n"
    "\n"
    "  source      specifications of base directory containing all files to\n"
    "              be written to CD-ROM image\n"
    "\n"
    "  volume      volume label\n"
    "\n"
    "  image       image file or device\n"
    "\n"
    "  -q          quiet mode - display nothing but error messages\n"
    "\n"
    "  -v          verbose mode - display file information as files are\n"
    "              scanned and written - overrides -p option\n"
    "\n"
    "  -p          show progress while writing\n"
    "\n"
    "  -s N        abort operation before beginning write if image will be\n"
    "              larger than N megabytes (i.e. 1024*1024*N bytes)\n"
    "\n"
    "  -m          accept punctuation marks other than underscores in\n"
    "              names and extensions\n";

namespace {

constexpr uint32_t largest_size_limit = 800;  // megabytes
constexpr uint32_t sectors_per_megabyte = 512;

struct parse_state {
  bool quiet_request = false;
  bool verbose_request = false;
};

// The leading decimal digits of the text; anything after them is ignored.
// Stops counting once past the largest limit, so no length of digits wraps.
uint32_t leading_number(const char* text) {
  uint32_t number = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    number = number * 10 + static_cast<uint32_t>(*text - '0');
    if (number > largest_size_limit) return largest_size_limit + 1;
  }
  return number;
}

// Returns the index of the image name, the last argument of the triple.
int take_triple(int argc, char** argv, int i) {
  if (i + 2 >= argc) fatal("Missing command line argument");
  copy_argument(path_buffer, source_path_limit + 1, argv[i], "Source directory name");
  std::memset(volume_label, 0, sizeof volume_label);
  std::strncpy(volume_label, argv[i + 1], sizeof volume_label - 1);
  copy_argument(image_name, sizeof image_name, argv[i + 2], "Image file name");
  return i + 2;
}

// The flag options, each the exact text of its argument.
struct flag_option {
  const char* text;
  void (*set)(parse_state& state);
};
constexpr flag_option flag_options[] = {
    {"-q", [](parse_state& state) { state.quiet_request = true; }},
    {"-v", [](parse_state& state) { state.verbose_request = true; }},
    {"-p", [](parse_state&) { show_progress = 1; }},
    {"-m", [](parse_state&) { accept_punctuation = 1; }},
};

bool take_flag(const char* argument, parse_state& state) {
  for (const flag_option& option : flag_options) {
    if (std::strcmp(argument, option.text) == 0) {
      option.set(state);
      return true;
    }
  }
  return false;
}

}  // namespace

line_request request_of(int argc, char** argv) {
  if (argc < 2) return line_request::usage;
  if (argc > 2) return line_request::run;
  if (std::strcmp(argv[1], "--help") == 0) return line_request::help;
  if (std::strcmp(argv[1], "--version") == 0) return line_request::version;
  return line_request::run;
}

int take_size_option(int argc, char** argv, int i) {
  const char* text = argv[i] + 2;
  if (*text == '\0') {
    if (i + 1 >= argc) fatal("Missing size limit parameter");
    text = argv[++i];
  }
  uint32_t megabytes = leading_number(text);
  if (megabytes < 1 || megabytes > largest_size_limit) fatal("Invalid size limit");
  size_limit = megabytes * sectors_per_megabyte;
  return i;
}

void copy_argument(char* buffer, std::size_t capacity, const char* argument, const char* what) {
  std::size_t length = std::strlen(argument);
  if (length >= capacity)
    fatal("%s is too long: %zu characters, at most %zu", what, length, capacity - 1);
  std::memcpy(buffer, argument, length + 1);
}

void parse_command_line(int argc, char** argv) {
  parse_state state;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "-s", 2) == 0)
      i = take_size_option(argc, argv, i);
    else if (!take_flag(argv[i], state))
      i = take_triple(argc, argv, i);
  }

  if (state.verbose_request) {
    verbosity = 2;
    show_progress = 0;
  } else if (state.quiet_request) {
    verbosity = 0;
    show_progress = 0;
  }

  if (path_buffer[0] == '\0') fatal("Missing source directory");
  if (volume_label[0] == '\0') fatal("Missing volume label");
  if (image_name[0] == '\0') fatal("Missing image file specifications");
}
