// The XML built-ins (bi_xml.cpp): the process's XML context, the node built-ins over the handles
// of xml/ (reading and writing documents, building and changing trees, navigation, searches),
// the process context element and the old-style names; the process log (bi_xml_log.cpp); typed
// values and DLL methods in XML (bi_xml_values.cpp).
#pragma once
#include <cstdint>

struct proc_header;
struct vm_symbol;
struct XmlContext;
struct XmlNode;

// The XML context of a process, made in its memory group on first use (null without a process or
// memory). It goes in destroy phase 2, after the process's log.
XmlContext *bi_xml_context(proc_header *p);

// The node of a 4GL argument (a handle; null for 0, a stale or a made-up handle).
XmlNode *bi_xml_node_arg(int i);

// Under -dbgxml: false after "incorrect TSS string passed as %s to vshell function %s." went to
// the process's log and to the user (the call goes on all the same).
bool bi_xml_check_text(const char *text, const char *role, const char *function);

void bi_xml_install();
// The process log's built-ins and its release at a process's end (bi_xml_log.cpp).
void bi_xml_log_install();
// xmlexecutedllmethod (bi_xml_method.cpp).
void bi_xml_method_install();
