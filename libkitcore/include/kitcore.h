/*
 * libkitcore general helpers: the edition selector.
 *
 * One code base serves four panel editions; which one a set of deliverables
 * serves is fixed when they are built. Every deliverable asks
 * getProductCodename and branches on the answer.
 */
#ifndef KITCORE_H
#define KITCORE_H

/* Edition codes, compared by value everywhere. */
#define PRODUCT_CODENAME_QUBP 0u /* "Qub+" */
#define PRODUCT_CODENAME_HAX 1u  /* "Hax+" */
#define PRODUCT_CODENAME_XEL 2u  /* "Xel" */
#define PRODUCT_CODENAME_ZEP 3u  /* "Zep" */

/* The edition code of this build. No failure, no side effects; callable from
 * any thread at any time, before logging or the broker connection exist. */
unsigned int getProductCodename();

/* The product code that a software-update package's manifest must carry. */
unsigned int getProductPkgCode();

/* "Qub+", "Hax+", "Xel" or "Zep" for codes 0 to 3, "Unknown product!" for any
 * other value. A constant text: the caller does not free it. */
const char *getProductName(unsigned int code);

#ifdef KITCORE_TEST_HOOKS
/* Test builds only (PANEL_TEST_HOOKS): makes getProductCodename answer code,
 * so that the other editions' paths can be tested in one build. Safe to call
 * while other threads read the code. Not present in a product build. */
void kitcore_testSetProductCodename(unsigned int code);
/* Back to the edition code of the build. */
void kitcore_testResetProductCodename();
#endif

#endif /* KITCORE_H */
