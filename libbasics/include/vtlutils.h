/*
 * libbasics: the procedural helpers every program links (prefix vtlutils_).
 */
#ifndef VTLUTILS_H
#define VTLUTILS_H

#include "vtlutils_countries.h"
#include "vtlutils_crypto.h"
#include "vtlutils_dns.h"
#include "vtlutils_klog.h"
#include "vtlutils_mcu.h"
#include "vtlutils_names.h"
#include "vtlutils_net.h"
#include "vtlutils_panelstate.h"
#include "vtlutils_process.h"
#include "vtlutils_process_exec.h"
#include "vtlutils_strings.h"
#include "vtlutils_sysfiles.h"
#include "vtlutils_syslog.h"
#include "vtlutils_time.h"

#endif /* VTLUTILS_H */
