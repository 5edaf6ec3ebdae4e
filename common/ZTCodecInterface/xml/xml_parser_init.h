/* Counted initialisation of libxml2's parser, shared by every module of the
 * process. Plain C so that any module can link it.
 *
 * xmlInitParserZT: counts one initialisation; the first one initialises the
 *   parser. 0 on success, non-zero when the count cannot go on (overflow).
 * xmlCleanupParserZT: counts one clean-up; the parser is cleaned up when the
 *   count returns to 0. 0 on success, non-zero when nothing was initialised.
 * xmlParserRefCounter: initialisations not yet matched by a clean-up.
 *
 * No module of this system calls xmlCleanupParser itself: the last clean-up
 * here is the only one, so no module loses libxml2 while another uses it. */
#ifndef ZT_XML_PARSER_INIT_H
#define ZT_XML_PARSER_INIT_H

#ifdef __cplusplus
extern "C" {
#endif

int xmlInitParserZT(void);
int xmlCleanupParserZT(void);
int xmlParserRefCounter(void);

#ifdef __cplusplus
}
#endif

#endif
