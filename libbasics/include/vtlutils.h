/*
 * libbasics: the procedural helpers every program links (prefix vtlutils_).
 */
#ifndef VTLUTILS_H
#define VTLUTILS_H

#include "vtlutils_crypto.h"
#include "vtlutils_names.h"
#include "vtlutils_panelstate.h"
#include "vtlutils_process.h"
#include "vtlutils_strings.h"
#include "vtlutils_time.h"

#endif /* VTLUTILS_H */
