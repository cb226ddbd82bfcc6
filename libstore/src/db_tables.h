// The descriptions of libstore's tables (see db_table.h), one per table (two
// for the dialers), each defined in its module. They are external so that
// modules can use each other's tables and tests can check them against the
// schema; every module includes this list, so its definition follows the one
// declaration.
#ifndef DB_TABLES_H
#define DB_TABLES_H

#include "db_table.h"

namespace db_tables {

extern const db_table::Table cc1352;               // db_Cc1352.cpp
extern const db_table::Table const_data;           // db_const_data.cpp
extern const db_table::Table dialerConfig;         // db_DialerConfig.cpp
extern const db_table::Table dialers;              // db_Dialers.cpp
extern const db_table::Table singleDialer;         // db_Dialers.cpp
extern const db_table::Table ktzKeys;              // db_Dialers.cpp
extern const db_table::Table firmwareVersionsUrls; // db_Dialers.cpp
extern const db_table::Table dialersSequences;     // db_DialersSequences.cpp
extern const db_table::Table hax_sys_config;       // db_Hax_system_config.cpp
extern const db_table::Table incoming_phones;      // db_IncomingPhones.cpp
extern const db_table::Table key_fobs;             // db_KeyFobs.cpp
extern const db_table::Table mefa_profiles;        // db_MefaProfiles.cpp
extern const db_table::Table mqtt_servers;         // db_Servers.cpp
extern const db_table::Table mqtt_server_topics;   // db_Servers.cpp
extern const db_table::Table mqtt_server_users;    // db_Servers.cpp
extern const db_table::Table outgoing_phones;      // db_OutgoingPhones.cpp
extern const db_table::Table panel_config;         // db_PanelConfig.cpp
extern const db_table::Table panel_status;         // db_PanelStatus.cpp
extern const db_table::Table partition_info;       // db_PartitionInfo.cpp
extern const db_table::Table plimsot_keys;         // db_PlimsotKeys.cpp
extern const db_table::Table rf_detectors;         // db_RfDetectors.cpp
extern const db_table::Table rf_inputs;            // db_RfInputs.cpp
extern const db_table::Table rf_outputs;           // db_RfOutputs.cpp
extern const db_table::Table rsuHaxParameters;     // db_RsuHaxParameters.cpp
extern const db_table::Table rsuParameters;        // db_RsuParameters.cpp
extern const db_table::Table sec_timers;           // db_SecTimers.cpp
extern const db_table::Table sirens;               // db_Sirens.cpp
extern const db_table::Table tag_readers;          // db_TagReaders.cpp
extern const db_table::Table tags;                 // db_Tags.cpp
extern const db_table::Table user_interfaces;      // db_UserInterfaces.cpp
extern const db_table::Table users;                // db_Users.cpp
extern const db_table::Table video_profiles;       // db_VideoProfiles.cpp
extern const db_table::Table video_servers;        // db_Servers.cpp

} // namespace db_tables

#endif
