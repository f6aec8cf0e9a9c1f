/* A libintl without translations: every message stays as written. GLib needs the
   functions; the program ships no message catalogues. */
#pragma once
#include <locale.h>
/* As GNU gettext's libintl.h: a category only the message functions know. */
#ifndef LC_MESSAGES
#define LC_MESSAGES 1729
#endif
#ifdef __cplusplus
extern "C" {
#endif
#define BRIDGE_INTL_FORMAT_ARG(n) __attribute__((format_arg(n)))
char *gettext(const char *msgid) BRIDGE_INTL_FORMAT_ARG(1);
char *dgettext(const char *domain, const char *msgid) BRIDGE_INTL_FORMAT_ARG(2);
char *dcgettext(const char *domain, const char *msgid, int category) BRIDGE_INTL_FORMAT_ARG(2);
char *ngettext(const char *msgid, const char *plural, unsigned long n)
    BRIDGE_INTL_FORMAT_ARG(1) BRIDGE_INTL_FORMAT_ARG(2);
char *dngettext(const char *domain, const char *msgid, const char *plural, unsigned long n)
    BRIDGE_INTL_FORMAT_ARG(2) BRIDGE_INTL_FORMAT_ARG(3);
char *dcngettext(const char *domain, const char *msgid, const char *plural, unsigned long n,
                 int category) BRIDGE_INTL_FORMAT_ARG(2) BRIDGE_INTL_FORMAT_ARG(3);
char *textdomain(const char *domain);
char *bindtextdomain(const char *domain, const char *dirname);
char *bind_textdomain_codeset(const char *domain, const char *codeset);
#ifdef __cplusplus
}
#endif
