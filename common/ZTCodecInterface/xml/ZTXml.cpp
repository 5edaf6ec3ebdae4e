/*
 * Wraps libxml2 so that failures come back as thrown JTextError pointers or log lines instead of
 * library output. initialize comes first: it joins the counted parser set-up and installs the
 * silent handlers when the count was zero; shutdown pairs with it. With nothing printed, libxml2's
 * last error supplies the details: parseFile and parseMemory clear it before they start, and
 * lastErrorText turns it into message text. The validate overloads parse both documents, hand them
 * to validateDocument and release them on success and error alike, while formatXml gives back text
 * even when its parse fails.
 */
#include "ZTXml.h"

#include <libxml/xinclude.h>
#include <libxml/xmlschemas.h>
#include <libxml/xmlversion.h>

#include "jdiag.h"
#include "jerror.h"
#include "xml_parser_init.h"
#include "ztstring.h"

using zt_utils::DIAG_CRITICAL;
using zt_utils::DIAG_EXCEPTION;

// An empty function is registered rather than a null pointer because null would bring back
// libxml2's default handler, which prints to stderr.
void ZTXml::silentGeneric(void*, const char*, ...) {}
void ZTXml::silentStructured(void*, xmlErrorPtr) {}

void ZTXml::fatalAssertion(const char* expression, const char* message) {
    std::string text = std::string("FATAL ASSERTION FAILED !! (") + expression + "): " + message;
    zt_utils::diagnostic(DIAG_CRITICAL, "ztxml", __FILE__, __LINE__, text.c_str());
}

// libxml2 keeps its handlers per thread, so setting the current thread's would not reach threads
// started later. Silencing stops the output but not the record: the last error is still stored for
// lastErrorText.
void ZTXml::silenceErrors() {
    xmlSetStructuredErrorFunc(nullptr, silentStructured);
    xmlSetGenericErrorFunc(nullptr, silentGeneric);
    xmlThrDefSetStructuredErrorFunc(nullptr, silentStructured);
    xmlThrDefSetGenericErrorFunc(nullptr, silentGeneric);
}

void ZTXml::initialize() {
    // Read before joining, because afterwards the count no longer tells whether this call was the
    // first.
    int count = xmlParserRefCounter();
    int iError = xmlInitParserZT();
    if (iError)
        fatalAssertion("!iError",
                       "Fatal: first call to ZTXml::initialize found parser already initialized. (External use of "
                       "libxml2?)");
    xmlCheckVersion(20624);
    if (count == 0) {
        xmlResetLastError();
        silenceErrors();
        // Blank text between elements is dropped by the options of every
        // parse rather than by libxml2's process-wide default.
    }
}

void ZTXml::shutdown() {
    int iError = xmlCleanupParserZT();
    if (iError)
        fatalAssertion("!iError",
                       "Fatal: call to ZTXml::shutdown found parser already shutdown. Check shutDown() is not called "
                       "too many times!");
}

bool ZTXml::isInitialized() { return xmlParserRefCounter() != 0; }

xmlDocPtr ZTXml::parseFile(const std::string& fileName) {
    // Clears what an earlier call left behind, so that the error text below belongs to this parse.
    xmlResetLastError();
    xmlDocPtr doc = xmlReadFile(fileName.c_str(), nullptr, kQuietOptions);
    if (!doc)
        throw new JTextError(__FILE__, __LINE__, "Error parsing the XML document %s (%s).", fileName.c_str(),
                             lastErrorText().c_str());
    // The result is the number of substitutions, so 0 is a success and -1 alone means failure. The
    // error text is copied before the document is freed and the exception leaves.
    if (xmlXIncludeProcessFlags(doc, kQuietOptions) == -1) {
        std::string error = lastErrorText();
        xmlFreeDoc(doc);
        throw new JTextError(__FILE__, __LINE__, "The XInclude substitution in %s failed (%s).", fileName.c_str(),
                             error.c_str());
    }
    return doc;
}

xmlDocPtr ZTXml::parseMemory(const char* buffer, int size) {
    xmlResetLastError();
    // Null or empty input skips the parser. As the last error was just cleared, the exception then
    // says that libxml generated no error.
    xmlDocPtr doc = buffer && size > 0 ? xmlReadMemory(buffer, size, nullptr, nullptr, kQuietOptions) : nullptr;
    if (!doc) throw new JTextError(__FILE__, __LINE__, "Error parsing the XML document (%s).", lastErrorText().c_str());
    return doc;
}

void ZTXml::close(xmlDocPtr doc) {
    if (!doc) {
        fatalAssertion("poDoc", "Fatal: ZTXml::close(NULL) called");
        return;
    }
    xmlFreeDoc(doc);
}

// The caller keeps both documents; what is created here is freed on each way out, in reverse order
// of creation. errorText is written only when the instance turns out invalid.
bool ZTXml::validateDocument(xmlDocPtr instance, xmlDocPtr schemaDoc, std::string& errorText) {
    // A schema parsed from memory has no URL, so its messages carry an empty name.
    const char* url = schemaDoc && schemaDoc->URL ? reinterpret_cast<const char*>(schemaDoc->URL) : "";
    xmlSchemaParserCtxtPtr parser = xmlSchemaNewDocParserCtxt(schemaDoc);
    if (!parser)
        throw new JTextError(__FILE__, __LINE__, "Cannot create a new Schema parser context for %s (%s).", url,
                             lastErrorText().c_str());
    xmlSchemaSetParserStructuredErrors(parser, silentStructured, nullptr);
    xmlSchemaPtr schema = xmlSchemaParse(parser);
    if (!schema) {
        std::string error = lastErrorText();
        xmlSchemaFreeParserCtxt(parser);
        throw new JTextError(__FILE__, __LINE__, "Error parsing the XML Schema %s (%s).", url, error.c_str());
    }
    xmlSchemaValidCtxtPtr valid = xmlSchemaNewValidCtxt(schema);
    if (!valid) {
        std::string error = lastErrorText();
        xmlSchemaFree(schema);
        xmlSchemaFreeParserCtxt(parser);
        throw new JTextError(__FILE__, __LINE__, "Error creating a Schema valid context for %s (%s).", url,
                             error.c_str());
    }
    xmlSchemaSetValidStructuredErrors(valid, silentStructured, nullptr);
    int result = xmlSchemaValidateDoc(valid, instance);
    // Taken before the frees below, so that clean-up cannot disturb the text.
    std::string error = lastErrorText();
    xmlSchemaFreeValidCtxt(valid);
    xmlSchemaFree(schema);
    xmlSchemaFreeParserCtxt(parser);
    // -1 says the check itself broke down and is thrown. 0 is valid, and a positive number means
    // the instance does not fit the schema.
    if (result == -1) throw new JTextError(__FILE__, __LINE__, "LibXml internal error (%s).", error.c_str());
    if (result == 0) return true;
    errorText = error;
    return false;
}

namespace {

// Logs an error that is thrown on, by the catch-site convention.
void logPassingError(JError* e, const char* file, int line) {
    // Starts zeroed, so the log call gets an empty text even if getMessage writes nothing.
    char message[1024] = {};
    e->getMessage(message, sizeof message);
    zt_utils::diagnostic(DIAG_EXCEPTION, "Exception CATCH", file, line, message);
}

// Taking the two parse steps as functions lets the file and the memory overload share one release
// path, with both parses running inside the try block.
template <class ParseInstance, class ParseSchema>
bool validateParsed(ParseInstance parseInstance, ParseSchema parseSchema, std::string& errorText) {
    if (!xmlParserRefCounter())
        ZTXml::fatalAssertion("xmlParserRefCounter()",
                              "Fatal: ZTXml::validate method called before ZTXml::initialize().");
    // Both start as null so that the handler closes just what was parsed: if the schema fails to
    // parse, the instance alone is released.
    xmlDocPtr instance = nullptr;
    xmlDocPtr schema = nullptr;
    try {
        instance = parseInstance();
        schema = parseSchema();
        bool valid = ZTXml::validateDocument(instance, schema, errorText);
        ZTXml::close(schema);
        ZTXml::close(instance);
        return valid;
    } catch (JError* e) {
        logPassingError(e, __FILE__, __LINE__);
        if (schema) ZTXml::close(schema);
        if (instance) ZTXml::close(instance);
        // Rethrows the same pointer, so the error still has to be dealt with by whoever catches it
        // next.
        throw;
    }
}

}  // namespace

bool ZTXml::validate(const std::string& xmlFile, const std::string& schemaFile, std::string& errorText) {
    return validateParsed([&] { return parseFile(xmlFile); }, [&] { return parseFile(schemaFile); }, errorText);
}

bool ZTXml::validate(const char* xml, int xmlSize, const char* schema, int schemaSize, std::string& errorText) {
    return validateParsed([&] { return parseMemory(xml, xmlSize); }, [&] { return parseMemory(schema, schemaSize); },
                          errorText);
}

std::string ZTXml::formatXml(const std::string& xml, bool format) {
    std::string text = xml;
    zt_utils::trim(text);
    // Text that is blank after trimming does not reach the parser and comes back as an empty
    // string.
    xmlDocPtr doc = text.empty()
                        ? nullptr
                        : xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, kQuietOptions);
    if (!doc) return text;
    xmlChar* dump = nullptr;
    int size = 0;
    // The dump puts an XML declaration in front, even if the input had none. The format flag adds
    // line breaks and indentation.
    xmlDocDumpFormatMemory(doc, &dump, &size, format ? 1 : 0);
    std::string result = dump && size > 0 ? std::string(reinterpret_cast<const char*>(dump), size) : text;
    xmlFree(dump);
    xmlFreeDoc(doc);
    return result;
}

std::string ZTXml::errorText(const xmlError* error) {
    if (!error) return "No error generated by libxml";
    std::string text;
    if (error->message) text += std::string(error->message) + ", ";
    if (error->file) text += std::string("file: ") + error->file + " line: " + std::to_string(error->line) + ", ";
    if (text.size() >= 2) text.resize(text.size() - 2);
    return text;
}

std::string ZTXml::lastErrorText() { return errorText(xmlGetLastError()); }
