// Label resolution: one request resolves an array of labels, named by lookup keys or by label
// code and context code, from the label index files of the installation, from the database
// (through `label_services`, which the database built-ins fill) or from the caller's defaults,
// choosing per label the variant that fits the room given. The 4GL built-ins are thin wrappers
// over label_resolve_call.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct LabelRequest {
  char language[2] = {}, package[3] = {}, version[5] = {}, release[3] = {}, customer[5] = {};
  int32_t flags = 0;  // bits 0-1 the source: 0 index files, 1 database, 2 defaults only
  int32_t count = 0;
  int32_t out_length = 0;
  char *texts = nullptr;  // count elements of out_length bytes
  int32_t *heights = nullptr, *lengths = nullptr;
  int32_t default_length = 0;
  const char *defaults = nullptr;
  const int32_t *req_heights = nullptr, *req_lengths = nullptr, *label_flags = nullptr;
  int32_t key_length = 0;
  const char *keys = nullptr;  // lookup-key mode
  int32_t code_length = 0;
  const char *codes = nullptr;  // code-pair mode
  const int32_t *contexts = nullptr;
};

// Label flags.
enum : int32_t { LABEL_LONGER = 1, LABEL_HIGHER = 2, LABEL_RESOLVED = 4 };

struct LabelVrc {
  std::string version, release, customer;  // blank-padded to 4, 2 and 4
};

// Services of the VRC chains, the package VRC list and the label table, replaced by the database
// layer's label code when it starts. Defaults: no package VRC list (a version "?" fails), a chain
// of the VRC alone, and a label table that holds nothing.
struct LabelServices {
  // The text after "<package>:" of the package's entry of the package VRC list, or none.
  const char *(*package_vrc_text)(const char *package);
  // The VRC's derivation chain, the VRC itself first.
  std::vector<LabelVrc> (*vrc_chain)(const char *package, const LabelVrc &vrc);
  // Looks one label up in the label table and stores it into entry i: true when found.
  bool (*db_label)(const LabelRequest &request, const std::vector<LabelVrc> &chain, int i, const char *code,
                   int context);
};
extern LabelServices label_services;

int resolve_labels(LabelRequest &request);
// The default of entry i: the default text blank-padded, its height and length measured.
void LabelDefault(LabelRequest &request, int i);
// The index name of a VRC: "B40_c_c4", "7_1" (no customer).
std::string label_index_name(const LabelVrc &vrc);

// The checks of the built-ins resolve.labels.by.lookupkey (code_pairs false, arguments 1-15) and
// resolve.labels.by.codepair (arguments 1-16), then resolve_labels. `first_dims` holds the first
// dimension of each array argument from 8 on (8-16; the key and code arrays only when passed).
int label_resolve_call(bool code_pairs, int argc, const std::vector<int32_t> &first_dims, LabelRequest &request);
