/*
 * The software-update procedure: the procedure class RSU and its states, on
 * the state-machine library (statemachine.h). The procedure thread runs one
 * RSU for the program's life: Go() again and again. Each run begins with the
 * activation state waiting for an update command, except the first run after
 * a start at a stored stage (the SU status of the status word in the
 * database), which resumes there.
 *
 * Positions (the progress value that selects a state): 0 activation and
 * configuration, 1 remote or local download, 2 verification and
 * notification, 3 versions distribution, 4 system reset, 5 system
 * initialisation and recovery. This build adds the first three states; the
 * others join RSU::Init at their positions as they are built.
 */
#ifndef UPKEEPD_RSU_PROCEDURE_H
#define UPKEEPD_RSU_PROCEDURE_H

#include "statemachine.h"

#include "rsu-common/rsu.h"

#include <array>
#include <cstdint>
#include <string>
#include <sys/types.h>

struct shared_memory_s;

/* The component file names of a package (modem, radio chip, panel), in the
 * component order of the package. */
using RsuComponentNames = std::array<std::string, 3>;

/* The IRS code a state's OnFail and OnAbort report. */
struct RSUInformation {
    uint32_t irsCode;
};

class RSU : public Procedure {
  public:
    RSU();
    /* The component names, the states in their order, the progress from the
     * status word. */
    void Init() override;
    /* The SU status of the status word (-1 without the shared area). */
    int getRsuProgressFromShmem();
    RsuComponentNames &componentNames() { return m_componentNames; }

  private:
    RsuComponentNames m_componentNames;
};

/* Waits for an update command, records its SU type and checks the device
 * type of the update parameters. */
class RsuStateActivationAndConfiguration : public State {
  public:
    RsuStateActivationAndConfiguration();
    int Action() override;
    void OnAbort() override;
    void OnFail() override;
    void OnSuccess() override;

  private:
    void failed();
    const shared_memory_s *m_shm;
};

/* Fetches the image the update parameters name (remote, TSU and modem
 * updates) or checks the delivered one (local updates); a peripheral image's
 * header is checked. */
class RsuStateRemoteLocalDownload : public State {
  public:
    RsuStateRemoteLocalDownload();
    int Action() override;
    void OnAbort() override;
    void OnFail() override;
    void OnSuccess() override;

    /* The download into folder + "/" + the last element of file; true on
     * success, else the IRS code is in information. */
    bool rsuImageDownload(const char *folder, const char *file, RSUInformation &information, std::string &outputPath);
    /* A peripheral image's 32-byte header (size byte, target byte). */
    bool rsuDeviceImageCheckHeaderSize(const char *path, RSUInformation &information);
    const RSUInformation &information() const { return m_info; }

  private:
    void failed(const char *how);
    bool ftpDownload(const char *label, const char *user, const char *password, const std::string &outputPath,
                     RSUInformation &information);
    bool httpsDownload(const std::string &outputPath, RSUInformation &information);
    RSUInformation m_info;
    const shared_memory_s *m_shm;
};

/* Checks the downloaded file, announces the distribution and honours an
 * objection, checks free space and stops the panel's programs; a peripheral
 * image is renamed to its model's file name instead. */
class RsuStateVerificationAndNotification : public State {
  public:
    RsuStateVerificationAndNotification();
    int Action() override;
    void OnAbort() override;
    void OnFail() override;
    void OnSuccess() override;

    /* "Process/ALL" command from "sysmgr", then 10 s of board time for an
     * objection on "/RSUResp"; true when none came. */
    bool sendSystemNotification(uint16_t command);
    /* Stops the eighteen programs in their order; true when none refused. */
    bool terminate_LE910C1_applications_before_distribution();
    const RSUInformation &information() const { return m_info; }

  private:
    int verifyPanelPackage(uint8_t suType, const std::string &name);
    /* Logs the announcement at level and makes it; false (IRS 6) on an objection. */
    bool announce(int level);
    void failed(const char *how);
    RSUInformation m_info;
    RsuMailboxRecord m_answer;
    ssize_t m_answerLength;
    const shared_memory_s *m_shm;
};

/* Restarts the panel so that the installed software runs; never returns. */
class RsuStateSystemReset : public State {
  public:
    explicit RsuStateSystemReset(RsuComponentNames &componentNames);
    int Action() override;
    void OnSuccess() override {}

  private:
    RsuComponentNames &m_componentNames;
};

/* The name a status has in the log ("SUCCESS", ..., "UNKNOWN STATUS"). */
const char *RSU_StatusName(int status);

/* The procedure thread: Go() for ever, logging the end of each run. */
void RSU_CreateStateMachine();

/* The shared area for a state, logged when it is not there. */
const shared_memory_s *RSU_StateSharedMemory();

#endif
