#include "maillogic/MailAppContext.h"

#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/MailDirectories.h"

uint32_t HMailAppContext::Workspace()
{
    // 0 until read; an application without a workspace is simply asked again.
    if (m_wid == 0)
        m_wid = mail.GetMailApplicationWID();
    return m_wid;
}

const HString& HMailAppContext::FileDir()
{
    if (m_fileDir.IsEmpty())
        mail.MakeMailFileDir(m_fileDir);
    return m_fileDir;
}
