/*
 * The clip upload's queue as periphd makes it at its start, for the tests of
 * the core in the test process and of periphd as a process.
 */
#ifndef PERIPHD_UPLOAD_QUEUE_H
#define PERIPHD_UPLOAD_QUEUE_H

#include "DataUpload/DataUpload.h"
#include "boardenv.h"

#include <gtest/gtest.h>
#include <mqueue.h>
#include <sys/stat.h>

namespace periphdtest {

/* The board's "/dUMq", opened as the flags say; -1 when it is not there. */
inline mqd_t openUploadQueue(int flags)
{
    return mq_open(boardenv::ipcName(DataUpload::kQueueName).c_str(), flags);
}

/* Empty, the upload's own (0600), 50 messages of 212 bytes. */
inline void expectFreshUploadQueue(mqd_t queue)
{
    struct mq_attr attributes {};
    ASSERT_EQ(mq_getattr(queue, &attributes), 0);
    EXPECT_EQ(attributes.mq_maxmsg, 50);
    EXPECT_EQ(attributes.mq_msgsize, 212);
    EXPECT_EQ(attributes.mq_curmsgs, 0);
    struct stat st {};
    ASSERT_EQ(fstat(queue, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

} // namespace periphdtest

#endif
