// Helpers of the XML tests: a compact text form of a node list, a check of every link of a tree,
// and a context owned for the length of a test.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "xml/xml.h"

namespace xml_test {

#ifdef CODEWEAVE_DIR
// The conversion library is loaded from the build tree on its first use.
inline const bool codeweave_from_build = (setenv("VSE_SHLIB", CODEWEAVE_DIR, 1), true);
#endif

// Element "name(a=1,b=2)[children]", data 'text', processing instruction ?text?, DTD !name[...].
inline std::string Dump(const XmlNode *first, const XmlNode *last = nullptr) {
  std::string out;
  for (const XmlNode *n = first; n; n = n->right) {
    if (!out.empty()) out += ' ';
    switch (n->kind) {
      case XML_DATA: out += "'" + std::string(n->text ? n->text : "(null)") + "'"; break;
      case XML_PI: out += "?" + std::string(n->text) + "?"; break;
      default:
        if (n->kind == XML_DTD) out += "!";
        out += n->text;
        if (n->attributes) {
          out += "(";
          for (const XmlAttribute *a = n->attributes; a; a = a->next)
            out += std::string(a->name) + "=" + a->value + (a->next ? "," : "");
          out += ")";
        }
        if (n->fchild) out += "[" + Dump(n->fchild) + "]";
    }
    if (n == last) break;
  }
  return out;
}

// Every link of the list starting at `first` and below agrees with its neighbours.
inline void CheckLinks(const XmlNode *first, const XmlNode *parent) {
  const XmlNode *prev = nullptr;
  for (const XmlNode *n = first; n; prev = n, n = n->right) {
    ASSERT_EQ(n->tag, XML_NODE_LIVE);
    ASSERT_EQ(n->left, prev);
    ASSERT_EQ(n->parent, parent);
    if (n->fchild) {
      ASSERT_EQ(n->fchild->left, nullptr);
      CheckLinks(n->fchild, n);
    }
    if (n->lchild) {
      ASSERT_EQ(n->lchild->right, nullptr);
    }
    ASSERT_EQ(n->fchild == nullptr, n->lchild == nullptr);
  }
  if (parent && parent->fchild) {
    ASSERT_EQ(parent->fchild, first);
    ASSERT_EQ(parent->lchild, prev);
  }
}

class Context {
 public:
  Context() : c_(CreateContext(0)) {}
  ~Context() { DeleteContext(c_); }
  Context(const Context &) = delete;
  Context &operator=(const Context &) = delete;
  XmlContext *get() const { return c_; }
  operator XmlContext *() const { return c_; }

 private:
  XmlContext *c_;
};

}  // namespace xml_test
