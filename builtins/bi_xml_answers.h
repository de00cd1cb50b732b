// The XML context in which the built-ins that answer with a new element (mb.locale.enumerate,
// rdi.data.languages) make their nodes: one for the shell, made on first use. The nodes live
// until a program frees them; 4GL programs hold them by their handles (xml/xml.h).
#pragma once

struct XmlContext;
XmlContext *builtins_xml_context();
