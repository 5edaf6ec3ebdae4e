// The frame around libxml2: the process-wide counted initialisation, silent
// error handling, parsing, W3C XML Schema validation, reformatting and the
// text of libxml2's last error. All static; source name "ztxml".
//
// Parsing never lets libxml2 print, reach the network or expand external
// entities: the options are given per parse, so no thread's global settings
// matter. XInclude is processed only for files this system loads itself
// (parseFile); text handed over in memory is taken as it stands.
#pragma once

#include <string>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

class ZTXml {
public:
    ZTXml() = delete;

    // Joins the shared initialisation; one shutdown per initialize.
    static void initialize();
    static void shutdown();
    static bool isInitialized();

    // Silent structured and generic handlers for this thread and as the
    // default of threads started later.
    static void silenceErrors();

    // The document (released with close) or a thrown JTextError*.
    static xmlDocPtr parseFile(const std::string& fileName);
    static xmlDocPtr parseMemory(const char* buffer, int size);
    static void close(xmlDocPtr doc);

    // True when valid; false with errorText set when not; throws JTextError*
    // when the schema cannot be used.
    static bool validateDocument(xmlDocPtr instance, xmlDocPtr schemaDoc, std::string& errorText);
    static bool validate(const std::string& xmlFile, const std::string& schemaFile, std::string& errorText);
    static bool validate(const char* xml, int xmlSize, const char* schema, int schemaSize, std::string& errorText);

    // The trimmed text parsed and dumped again; the trimmed text itself when
    // it does not parse.
    static std::string formatXml(const std::string& xml, bool format);

    static std::string errorText(const xmlError* error);
    static std::string lastErrorText();

    // Logs "FATAL ASSERTION FAILED !! (<expression>): <message>" at CRITICAL;
    // the caller goes on.
    static void fatalAssertion(const char* expression, const char* message);

    // Parser options of every parse: no output, no network, blank text
    // between elements dropped.
    static constexpr int kQuietOptions = XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NONET | XML_PARSE_NOBLANKS;

    // Handlers that drop everything (for contexts that take their own).
    static void silentGeneric(void*, const char*, ...);
    static void silentStructured(void*, xmlErrorPtr);
};
