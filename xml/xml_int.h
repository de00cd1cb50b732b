// Internals shared by the files of the XML library: the node check with its trace label,
// the trace line, list helpers and the compiled form of search patterns.
#pragma once
#include "xml/xml.h"

inline bool XmlIsParentKind(const XmlNode *n) { return (n->kind & XML_KIND_PARENT) != 0; }
inline bool XmlIsContentKind(const XmlNode *n) { return (n->kind & XML_KIND_CONTENT) != 0; }

// The node check: true for a live node; otherwise, while tracing, reports
// "InvalidNodeAccess(<label>)" or "FreedNodeAccess(<label>)".
bool XmlCheckNode(const XmlNode *node, const char *label);
// As XmlCheckNode, but a null pointer passes without a report.
inline bool XmlCheckOptional(const XmlNode *node, const char *label) {
  return node == nullptr || XmlCheckNode(node, label);
}

// Writes a trace line when the hook is set.
inline void XmlTrace(XmlContext *context, const char *action, const XmlNode *node) {
  if (xml_trace_hook) xmlReportNodeAction(context, action, node);
}

// The first node of the sibling list that holds `node`.
XmlNode *XmlFirstOfList(XmlNode *node);

// Handle table: releases the slot of a node that is freed or whose context goes.
void XmlHandleRelease(XmlNode *node);

// Text gathering of the node operations (also used by the search tests).
size_t XmlGatheredLength(const XmlNode *node, bool *first);

// The context that made a node (from its node block); null for a pointer that is no node.
XmlContext *XmlNodeContext(const XmlNode *node);

// Search and attribute helpers shared by the node operations and the writer.
const char *XmlLookupAttribute(const XmlNode *node, const char *name);

// The name search behind xmlFindFirst and xmlFindFirstInList.
XmlNode *xmlFindElement(XmlNode *first, XmlNode *last, const char *name);
