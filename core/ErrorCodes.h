/*
 * Keeps the facts of each error in one macro row and lets the including code choose what a row
 * turns into. Each LR_ERROR_TABLE macro takes the name of another macro and applies it to all rows
 * of its area. Here that yields one enum per namespace; core/ErrorCodes.cpp applies its own row
 * macros to the same tables and gets the lookup array, so an enumerator and its row cannot
 * disagree. A thrown enumerator travels as a plain number, and the functions below turn that
 * number back into a sentence, status or exit code. A new area needs a table, an enum and a line
 * in that array.
 */
#pragma once

// Every error code of the system, by name, in one table per area. A code's
// number is what the exceptions carry and what pages ("X-Korvel-Error"),
// logs, JSON answers, stored error records and peers see: numbers never
// change. Each row also holds the HTTP status an error page answers with, the
// exit code of a batch run that ends with it, and the Japanese sentence the
// error page shows (what happened and what the user can do; the code is shown
// beside it as a detail).
//
// The enums are plain (not scoped) so that a name stands wherever a code did:
// `throw HLRException(LrError::WorkspaceNotAllowed, __FILE__, __LINE__)`,
// `EXPECT_EQ(LrError::WorkspaceNotAllowed, e.GetCode())`, `case ...:`.
//
// | status | meaning                                   |
// |--------|-------------------------------------------|
// | 400    | bad input: the user can correct it         |
// | 403    | refusal: no right, no log-in               |
// | 404    | the object asked for does not exist        |
// | 503    | busy: try again later                      |
// | 500    | a fault of the server or of the stored data |
//
// Exit codes of a batch run: 2 for a lack of memory or disk space (the
// machine must be looked at), 1 for every other error.

#include <cstdint>

// X(name, code, HTTP status, exit code, sentence)

// Library-level failures (HToolsException).
#define LR_ERROR_TABLE_ToolsError(X)                                                                               \
    X(NotImplemented, 1, 500, 1, "内部の処理に失敗しました。システム管理者に連絡してください。")                   \
    X(OutOfMemory, 2, 500, 2, "メモリーが不足しています。しばらくしてからもう一度お試しください。")                \
    X(BadStoredData, 3, 500, 1, "ファイルの読み書きに失敗しました。システム管理者に連絡してください。")            \
    X(BadFilePosition, 4, 500, 1, "ファイルの読み込みに失敗しました。データが壊れている可能性があります。システム管理者に連絡してください。") \
    X(RecordTooLarge, 5, 500, 1, "データが大きすぎて保存できません。内容を減らしてからもう一度お試しください。")    \
    X(UnknownObjectClass, 6, 500, 1, "保存されているデータの形式が正しくありません。システム管理者に連絡してください。")

// Server and data-access failures (HServerException).
#define LR_ERROR_TABLE_ServerError(X)                                                                              \
    X(Failed, 101, 500, 1, "処理に失敗しました。もう一度お試しください。")                                         \
    X(FileBusy, 102, 503, 1, "ファイルが使用中です。しばらくしてからもう一度お試しください。この操作では何も変更されていません。") \
    X(DiskFull, 103, 500, 2, "ディスクの空き容量が不足しています。この操作は保存されていません。システム管理者に連絡してください。") \
    X(DataUpgradeNeeded, 104, 500, 1, "データの更新が必要です。システム管理者に連絡してください。")                 \
    X(FileWriteFailed, 201, 500, 1, "ファイルを書き込めませんでした。システム管理者に連絡してください。")           \
    X(FileCopyFailed, 202, 500, 1, "ファイルをコピーできませんでした。システム管理者に連絡してください。")          \
    X(FileMoveFailed, 203, 500, 1, "ファイルを移動できませんでした。システム管理者に連絡してください。")            \
    X(TemplateSyntax, 301, 500, 1, "ページを表示できません。ページの書式に誤りがあります。")                       \
    X(NotAPage, 302, 404, 1, "ページを表示できません。アドレスを確認してください。")                               \
    X(UnknownSub, 303, 500, 1, "ページを表示できません。ページが呼び出す処理がありません。")                       \
    X(DatabaseOpenFailed, 401, 500, 1, "データベースを開けません。システム管理者に連絡してください。")              \
    X(DatabaseCreateFailed, 402, 500, 1, "データベースを開けません。新しいデータベースを作成できませんでした。システム管理者に連絡してください。") \
    X(CommitFailed, 403, 500, 1, "データベースを開けません。変更を保存できませんでした。システム管理者に連絡してください。") \
    X(DatabaseNeedsRestore, 404, 500, 1, "データベースを開けません。データベースの復元が必要です。システム管理者に連絡してください。") \
    X(DatabaseDamaged, 405, 500, 1, "データベースが壊れています。システム管理者に連絡してください。")              \
    X(WriteToReadOnlyDatabase, 406, 500, 1, "変更を保存できませんでした。この操作は読み取り専用で開いたデータベースを変更しようとしました。システム管理者に連絡してください。") \
    X(ObjectNotFound, 501, 404, 1, "対象のデータが見つかりません。ほかのユーザーが削除した可能性があります。一覧を開き直してください。") \
    X(ObjectNotCreated, 502, 500, 1, "対象のデータが見つかりません。データを作成できませんでした。システム管理者に連絡してください。") \
    X(NoDiskSpace, 1010, 500, 2, "ディスクの空き容量が不足しています。システム管理者に連絡してください。")

// Mail server connections (HMailException).
#define LR_ERROR_TABLE_MailNetError(X)                                                                             \
    X(ReceiveServerTestFailed, 1101, 500, 1, "受信サーバーに接続できません。サーバー名、ポート、アカウントとパスワードを確認してください。") \
    X(ReceiveConnectFailed, 1102, 500, 1, "メールサーバーに接続できません。サーバー名とポートを確認してください。") \
    X(ReceiveFailed, 1103, 500, 1, "メールを受信できませんでした。しばらくしてからもう一度お試しください。")        \
    X(ReceiveLoginFailed, 1105, 500, 1, "受信サーバーにログインできません。アカウントとパスワードを確認してください。") \
    X(SendConnectFailed, 1111, 500, 1, "送信サーバーに接続できません。サーバー名、ポートと暗号化の設定を確認してください。") \
    X(SendAddressFailed, 1112, 500, 1, "送信サーバーに接続できません。サーバー名とポートを確認してください。")      \
    X(SendFailed, 1113, 500, 1, "メールを送信できませんでした。しばらくしてからもう一度お試しください。")           \
    X(SendTooLarge, 1114, 500, 1, "送信サーバーがメールの大きさを理由に受け付けませんでした。添付ファイルを減らしてください。") \
    X(SendRecipientRefused, 1115, 500, 1, "送信サーバーが宛先を受け付けませんでした。宛先のアドレスを確認してください。") \
    X(SocketStartFailed, 1121, 500, 1, "ネットワークを利用できません。システム管理者に連絡してください。")          \
    X(HostNotFound, 1122, 500, 1, "サーバー名が見つかりません。サーバー名を確認してください。")                    \
    X(SendHostBlocked, 1123, 403, 1, "この送信サーバーには接続できません。別のサーバーを指定してください。")        \
    X(ReceiveHostBlocked, 1124, 403, 1, "この受信サーバーには接続できません。別のサーバーを指定してください。")     \
    X(ReceiveProtocolFailed, 11102, 500, 1, "受信サーバーとの通信に失敗しました。しばらくしてからもう一度お試しください。") \
    X(InvalidAddress, 11121, 400, 1, "メールアドレスの形式が正しくありません。入力を確認してください。")

// Log-in, request and input checks (HServerException).
#define LR_ERROR_TABLE_RequestError(X)                                                                             \
    X(LoginFailed, 10101, 403, 1, "ログインに失敗しました。アカウントとパスワードを確認してください。")             \
    X(NotLoggedIn, 10102, 403, 1, "ログインしていません。ログインしてからもう一度お試しください。")                 \
    X(FormExpired, 10103, 403, 1, "フォームの有効期限が切れました。ページを開き直してからもう一度送信してください。") \
    X(Maintenance, 10105, 503, 1, "メンテナンス中です。しばらくしてからもう一度お試しください。")                    \
    X(ArchiveInProgress, 10119, 503, 1, "データの保管処理中です。しばらくしてからもう一度お試しください。")         \
    X(UnknownSingleSignOnUser, 10120, 403, 1, "このアカウントは登録されていません。システム管理者に連絡してください。") \
    X(UserSuspended, 10121, 403, 1, "このアカウントは利用停止中です。")                                            \
    X(LoginStoreFull, 10123, 503, 1, "ログインの受付が混み合っています。しばらくしてからもう一度お試しください。")   \
    X(BadPassword, 10201, 400, 1, "パスワードが入力されていないか、長すぎます。")                                  \
    X(WrongPassword, 10202, 403, 1, "パスワードが正しくありません。")                                             \
    X(PasswordRetypeDiffers, 10203, 400, 1, "確認用のパスワードが一致しません。")                                 \
    X(BlankText, 10204, 400, 1, "必要な項目が入力されていません。入力を確認してください。")                       \
    X(TooManyConditions, 10207, 400, 1, "条件が多すぎます。条件を減らしてください。")                              \
    X(UploadFailed, 10302, 400, 1, "ファイルを受け取れませんでした。ファイルを選び直してもう一度送信してください。") \
    X(BadDate, 10401, 400, 1, "日付の形式が正しくありません。入力を確認してください。")                            \
    X(BadStartDate, 10402, 400, 1, "開始日の形式が正しくありません。入力を確認してください。")                     \
    X(BadEndDate, 10403, 400, 1, "終了日の形式が正しくありません。入力を確認してください。")                       \
    X(BadTime, 10404, 400, 1, "時刻の形式が正しくありません。入力を確認してください。")                            \
    X(BadStartTime, 10405, 400, 1, "開始時刻の形式が正しくありません。入力を確認してください。")                   \
    X(BadEndTime, 10406, 400, 1, "終了時刻の形式が正しくありません。入力を確認してください。")                     \
    X(BadStartDateTime, 10407, 400, 1, "開始日時の形式が正しくありません。入力を確認してください。")               \
    X(BadEndDateTime, 10408, 400, 1, "終了日時の形式が正しくありません。入力を確認してください。")                 \
    X(BadTimeSpan, 10414, 400, 1, "開始時刻が終了時刻より後になっています。入力を確認してください。")               \
    X(BadCreationTime, 10415, 400, 1, "作成日時の形式が正しくありません。入力を確認してください。")                \
    X(SyncUserWithoutId, 10701, 400, 1, "同期ファイルに ID のないユーザーがあります。ファイルを確認してください。") \
    X(SyncUserIdTwice, 10702, 400, 1, "同期ファイルに同じ ID のユーザーがあります。ファイルを確認してください。")   \
    X(SyncGroupWithoutId, 10703, 400, 1, "同期ファイルに ID のないグループがあります。ファイルを確認してください。") \
    X(SyncGroupIdTwice, 10704, 400, 1, "同期ファイルに同じ ID のグループがあります。ファイルを確認してください。")  \
    X(BadJsonBody, 10801, 400, 1, "送信されたデータの形式が正しくありません。")

// XML, XML-RPC and HTML readers.
#define LR_ERROR_TABLE_MarkupError(X)                                                                              \
    X(NotWellFormed, 11002, 400, 1, "XML ファイルの形式が正しくありません。ファイルを確認してください。")           \
    X(XmlBadDoctype, 11003, 400, 1, "XML の DOCTYPE が正しくありません。ファイルを確認してください。")              \
    X(XmlNoMarkup, 11004, 400, 1, "XML の形式が正しくありません。ファイルを確認してください。")                     \
    X(XmlBadDeclaration, 11005, 400, 1, "XML 宣言が正しくありません。ファイルを確認してください。")                 \
    X(XmlUnbalanced, 11006, 400, 1, "XML の要素の開始と終了が対応していません。ファイルを確認してください。")       \
    X(XmlNoVersion, 11007, 400, 1, "XML 宣言にバージョンがありません。ファイルを確認してください。")                \
    X(XmlBadEncoding, 11008, 400, 1, "XML の文字コードに対応していません。ファイルを確認してください。")            \
    X(XmlBadTagName, 11009, 400, 1, "XML のタグ名が正しくありません。ファイルを確認してください。")                 \
    X(XmlBadAttributeName, 11010, 400, 1, "XML の属性名が正しくありません。ファイルを確認してください。")           \
    X(XmlBadComment, 11011, 400, 1, "XML のコメントが正しくありません。ファイルを確認してください。")               \
    X(XmlUnknownDeclaration, 11012, 400, 1, "XML の宣言が正しくありません。ファイルを確認してください。")           \
    X(XmlAttributeTwice, 11013, 400, 1, "XML の同じ属性が二度指定されています。ファイルを確認してください。")       \
    X(XmlBadAttributeValue, 11014, 400, 1, "XML の属性値が正しくありません。ファイルを確認してください。")          \
    X(RpcUnexpectedElement, 11051, 400, 1, "受け取ったデータの形式が正しくありません。")                           \
    X(RpcBadNumber, 11052, 400, 1, "受け取ったデータに数値でない値があります。")                                   \
    X(RpcBadValueKind, 11053, 400, 1, "受け取ったデータの値の種類が正しくありません。")                             \
    X(RpcBadRoot, 11054, 400, 1, "受け取ったデータの形式が正しくありません。")                                     \
    X(RpcNoMethodName, 11055, 400, 1, "受け取ったデータにメソッド名がありません。")                                 \
    X(HtmlBadTag, 11104, 400, 1, "HTML のタグが正しくありません。")                                                \
    X(HtmlBadAttribute, 11105, 400, 1, "HTML の属性が正しくありません。")                                          \
    X(HtmlBadProcessing, 11106, 400, 1, "HTML の処理命令が正しくありません。")                                     \
    X(HtmlBadDeclaration, 11107, 400, 1, "HTML の宣言が正しくありません。")                                        \
    X(HtmlBadComment, 11108, 400, 1, "HTML のコメントが正しくありません。")                                        \
    X(HtmlBadSection, 11109, 400, 1, "HTML のセクションが正しくありません。")                                      \
    X(HtmlBadDoctype, 11110, 400, 1, "HTML の DOCTYPE が正しくありません。")                                       \
    X(HtmlBadXmlDeclaration, 11111, 400, 1, "HTML の XML 宣言が正しくありません。")                                \
    X(HtmlNoXmlVersion, 11112, 400, 1, "HTML の XML 宣言にバージョンがありません。")

// The application (HLRException, HBatchException).
#define LR_ERROR_TABLE_LrError(X)                                                                                  \
    X(BatchTimeLimit, 19001, 503, 1, "処理の制限時間を過ぎたため中断しました。もう一度実行すると続きから処理します。") \
    X(NoSystemRoot, 22001, 500, 1, "システムのデータが見つかりません。システム管理者に連絡してください。")          \
    X(NoPersonalRoot, 22002, 500, 1, "個人設定のデータが見つかりません。システム管理者に連絡してください。")        \
    X(FolderNotCreated, 22003, 500, 1, "フォルダーを作成できませんでした。システム管理者に連絡してください。")      \
    X(PostLockedByOther, 22004, 403, 1, "ほかのユーザーが編集中の一斉配信です。")                                  \
    X(NotAnImage, 22005, 400, 1, "画像ファイルではありません。画像ファイルを選んでください。")                     \
    X(NotANumber, 22006, 400, 1, "数値の項目に数値でない値が入力されています。半角の数字で入力してください。")      \
    X(ConditionNotANumber, 22007, 400, 1, "数値の条件に数値でない値が入力されています。半角の数字で入力してください。") \
    X(EndBeforeStart, 22009, 400, 1, "終了が開始より前になっています。入力を確認してください。")                  \
    X(BatchFileNotWritten, 22015, 500, 1, "バッチファイルを書き込めませんでした。システム管理者に連絡してください。") \
    X(SavedSearchNotFound, 22016, 404, 1, "保存された検索条件が見つかりません。検索をやり直してください。")          \
    X(MaintenanceClearNeeded, 22017, 503, 1, "メンテナンスの後始末が必要です。システム管理者に連絡してください。")  \
    X(LinkTargetInvalid, 22018, 400, 1, "連携先の指定が正しくありません。入力を確認してください。")                 \
    X(AccountTaken, 22019, 400, 1, "このアカウントはすでに使われています。別のアカウントを入力してください。")      \
    X(ExportWithoutColumns, 22020, 400, 1, "出力する項目が選ばれていません。項目を選んでください。")                \
    X(ChangedMeanwhile, 22021, 503, 1, "ほかのユーザーが同時にデータを変更しました。ページを開き直してからもう一度お試しください。") \
    X(LastWorkspace, 22022, 400, 1, "最後のワークスペースは削除できません。")                                     \
    X(AdminUserFileFailed, 22023, 500, 1, "システム管理者の情報を読み込めませんでした。システム管理者に連絡してください。") \
    X(RemovingLoggedInAdmin, 22024, 400, 1, "ログイン中のシステム管理者は削除できません。")                       \
    X(DirectoryChangeFailed, 22026, 500, 1, "フォルダーを開けませんでした。システム管理者に連絡してください。")     \
    X(NoticeRequestIncomplete, 22027, 400, 1, "通知メールの指定が足りません。入力を確認してください。")             \
    X(PasswordTooShort, 22031, 400, 1, "パスワードが短すぎます。もっと長いパスワードを入力してください。")           \
    X(AdminNotAllowed, 22032, 403, 1, "システム管理の権限がありません。")                                          \
    X(UserNotRetired, 22033, 500, 1, "ユーザーを削除済みの一覧に移せませんでした。システム管理者に連絡してください。") \
    X(BadScale, 22034, 400, 1, "集計の単位が正しくありません。入力を確認してください。")                           \
    X(DatabaseSizeUnknown, 22035, 500, 1, "データベースの大きさを調べられませんでした。システム管理者に連絡してください。") \
    X(AlertFileNotWritten, 22036, 500, 1, "お知らせのファイルを書き込めませんでした。システム管理者に連絡してください。") \
    X(AccessLogUnavailable, 22037, 500, 1, "アクセスログを開けませんでした。システム管理者に連絡してください。")    \
    X(WorkspaceNotAllowed, 22038, 403, 1, "このワークスペースを利用する権限がありません。")                        \
    X(NotAScriptFile, 22045, 400, 1, "このファイル名は使えません。ファイル名を確認してください。")                 \
    X(CustomerModifyNotAllowed, 22101, 403, 1, "顧客を変更する権限がありません。")                                 \
    X(CustomerDeleteNotAllowed, 22102, 403, 1, "顧客を削除する権限がありません。")                                 \
    X(CustomerFileNotAllowed, 22103, 403, 1, "顧客のファイルを扱う権限がありません。")                            \
    X(FormModifyNotAllowed, 22104, 403, 1, "フォームの文書を変更する権限がありません。")                          \
    X(FormDeleteNotAllowed, 22105, 403, 1, "フォームの文書を削除する権限がありません。")                          \
    X(FormFileNotAllowed, 22106, 403, 1, "フォームのファイルを扱う権限がありません。")                            \
    X(MailModifyNotAllowed, 22107, 403, 1, "メールを変更する権限がありません。")                                   \
    X(MailDeleteNotAllowed, 22108, 403, 1, "メールを削除する権限がありません。")                                   \
    X(MailSendNotAllowed, 22109, 403, 1, "メールを送信する権限がありません。")                                     \
    X(MailFileNotAllowed, 22110, 403, 1, "ファイルを扱う権限がありません。")                                       \
    X(PostModifyNotAllowed, 22111, 403, 1, "一斉配信を変更する権限がありません。")                                 \
    X(PostDeleteNotAllowed, 22112, 403, 1, "一斉配信を削除する権限がありません。")                                 \
    X(PostSendNotAllowed, 22113, 403, 1, "一斉配信を送信する権限がありません。")                                   \
    X(CustomerCreateNotAllowed, 22114, 403, 1, "顧客を登録する権限がありません。")                                 \
    X(FormCreateNotAllowed, 22115, 403, 1, "フォームの文書を作成する権限がありません。")                          \
    X(WorkspaceManageNotAllowed, 22118, 403, 1, "このワークスペースを管理する権限がありません。")                  \
    X(MailAppNotAllowed, 22119, 403, 1, "このメールアプリケーションを利用する権限がありません。")                  \
    X(FormAppNotAllowed, 22120, 403, 1, "このフォームを利用する権限がありません。")                                \
    X(CustomerAppNotAllowed, 22121, 403, 1, "アドレス帳を利用する権限がありません。")                              \
    X(PostAppNotAllowed, 22122, 403, 1, "一斉配信を利用する権限がありません。")                                    \
    X(NoWorkspaceChosen, 22123, 403, 1, "利用できるワークスペースがありません。システム管理者に連絡してください。")  \
    X(ReportAppNotAllowed, 22124, 403, 1, "レポートを利用する権限がありません。")                                  \
    X(TemplateAppNotAllowed, 22125, 403, 1, "テンプレートを利用する権限がありません。")                            \
    X(TemplateCreateNotAllowed, 22126, 403, 1, "テンプレートを作成する権限がありません。")                        \
    X(TemplateModifyNotAllowed, 22127, 403, 1, "テンプレートを変更する権限がありません。")                        \
    X(TemplateDeleteNotAllowed, 22128, 403, 1, "テンプレートを削除する権限がありません。")                        \
    X(TemplateFileNotAllowed, 22129, 403, 1, "テンプレートのファイルを扱う権限がありません。")                    \
    X(UserNotInApplication, 22130, 400, 1, "アプリケーションを利用できないユーザーが含まれています。選び直してください。") \
    X(UserNotInWorkspace, 22131, 400, 1, "ワークスペースを利用できないユーザーが含まれています。選び直してください。") \
    X(ManagerRightsLocked, 22132, 403, 1, "この権限を変更する権限がありません。")                                  \
    X(UserAppNotAllowed, 22133, 403, 1, "ユーザー管理を利用する権限がありません。")                               \
    X(GroupNotInWorkspace, 22135, 400, 1, "ワークスペースを利用できないグループが含まれています。選び直してください。") \
    X(FormCommentNotAllowed, 22136, 403, 1, "フォームの文書にコメントする権限がありません。")                     \
    X(UserNotFound, 22201, 404, 1, "指定されたユーザーが見つかりません。")                                         \
    X(LinkNotFound, 22202, 404, 1, "指定されたリンクが見つかりません。")                                           \
    X(CompanyItemNotFound, 22203, 404, 1, "指定された会社の項目が見つかりません。")                               \
    X(PersonItemNotFound, 22204, 404, 1, "指定された個人の項目が見つかりません。")                                \
    X(CustomerNotFound, 22205, 404, 1, "指定された顧客が見つかりません。ほかのユーザーが削除した可能性があります。") \
    X(FormAppNotFound, 22206, 404, 1, "指定されたフォームが見つかりません。")                                      \
    X(FormItemNotFound, 22207, 404, 1, "指定されたフォームの項目が見つかりません。")                              \
    X(FormQueryNotFound, 22208, 404, 1, "指定されたフォームの検索条件が見つかりません。")                         \
    X(FormIndexEntryNotFound, 22209, 500, 1, "フォームの索引が壊れています。システム管理者に連絡してください。")     \
    X(FormDocumentNotFound, 22210, 404, 1, "指定された文書が見つかりません。ほかのユーザーが削除した可能性があります。") \
    X(MailAppNotFound, 22211, 404, 1, "指定されたメールアプリケーションが見つかりません。")                       \
    X(MailStatusNotFound, 22212, 404, 1, "指定された状態が見つかりません。")                                       \
    X(MailItemNotFound, 22213, 404, 1, "指定されたメールの項目が見つかりません。")                                \
    X(MailItemRuleNotFound, 22214, 404, 1, "指定された項目の規則が見つかりません。")                              \
    X(TemplateCategoryNotFound, 22215, 404, 1, "指定されたテンプレートの分類が見つかりません。")                  \
    X(TemplateNotFound, 22216, 404, 1, "指定されたテンプレートが見つかりません。")                                \
    X(SignatureNotFound, 22217, 404, 1, "指定された署名が見つかりません。")                                        \
    X(DraftNotFound, 22218, 404, 1, "指定された下書きが見つかりません。")                                          \
    X(ReceivedMailNotFound, 22219, 404, 1, "指定されたメールが見つかりません。ほかのユーザーが削除した可能性があります。") \
    X(SentMailNotFound, 22220, 404, 1, "指定された送信メールが見つかりません。ほかのユーザーが削除した可能性があります。") \
    X(StoredDraftNotFound, 22221, 404, 1, "指定された下書きが見つかりません。ほかのユーザーが削除した可能性があります。") \
    X(MailRecordNotFound, 22223, 404, 1, "指定されたメールの記録が見つかりません。一覧を開き直してください。")     \
    X(ReportQueryNotFound, 22224, 404, 1, "指定された集計条件が見つかりません。")                                  \
    X(FormReportQueryNotFound, 22225, 404, 1, "指定されたフォームの集計条件が見つかりません。")                   \
    X(MailAccountNotFound, 22226, 404, 1, "指定されたメールアカウントが見つかりません。")                         \
    X(AutoAssignRuleNotFound, 22228, 404, 1, "指定された自動割り当ての規則が見つかりません。")                    \
    X(IncludedMailNotFound, 22229, 404, 1, "添付されたメールが見つかりません。")                                   \
    X(CustomerGroupNotFound, 22230, 404, 1, "指定された顧客のグループが見つかりません。")                         \
    X(CustomerQueryNotFound, 22231, 404, 1, "指定された顧客の検索条件が見つかりません。")                         \
    X(CustomerReportQueryNotFound, 22232, 404, 1, "指定された顧客の集計条件が見つかりません。")                   \
    X(PostNotFound, 22233, 404, 1, "指定された一斉配信が見つかりません。")                                        \
    X(SenderNotFound, 22234, 404, 1, "指定された差出人が見つかりません。")                                         \
    X(WorkspaceNotFound, 22235, 404, 1, "指定されたワークスペースが見つかりません。")                             \
    X(MailServerNotFound, 22236, 404, 1, "指定されたメールサーバーが見つかりません。")                            \
    X(TemplateParentNotFound, 22237, 400, 1, "指定された親の分類が使えません。選び直してください。")               \
    X(TemplateRuleNotFound, 22238, 404, 1, "指定されたテンプレートの規則が見つかりません。")                      \
    X(SectionNotFound, 22239, 404, 1, "指定された部署が見つかりません。")                                          \
    X(StatusRuleNotFound, 22240, 404, 1, "指定された状態の規則が見つかりません。")                                \
    X(DividerNotFound, 22241, 404, 1, "指定された区切りが見つかりません。")                                        \
    X(AutoReplyRuleNotFound, 22242, 404, 1, "指定された自動返信の規則が見つかりません。")                         \
    X(AutoForwardRuleNotFound, 22243, 404, 1, "指定された自動転送の規則が見つかりません。")                       \
    X(CustomerFileMissing, 22301, 500, 1, "顧客のデータファイルを開けません。システム管理者に連絡してください。")    \
    X(CustomerIndexMissing, 22302, 500, 1, "顧客の索引ファイルを開けません。システム管理者に連絡してください。")    \
    X(CustomerNameIndexMissing, 22303, 500, 1, "顧客の名前の索引ファイルを開けません。システム管理者に連絡してください。") \
    X(CustomerCodeIndexMissing, 22304, 500, 1, "顧客コードの索引ファイルを開けません。システム管理者に連絡してください。") \
    X(CustomerTelIndexMissing, 22305, 500, 1, "電話番号の索引ファイルを開けません。システム管理者に連絡してください。") \
    X(CustomerMailIndexMissing, 22306, 500, 1, "メールアドレスの索引ファイルを開けません。システム管理者に連絡してください。") \
    X(CustomerDataMissing, 22307, 500, 1, "顧客のデータファイルが壊れています。システム管理者に連絡してください。") \
    X(CustomerCodeTaken, 22308, 400, 1, "この顧客コードはすでに使われています。別のコードを入力してください。")     \
    X(CustomerMailTaken, 22309, 400, 1, "このメールアドレスはすでにほかの顧客に登録されています。")                \
    X(CustomerCodeOtherKind, 22310, 400, 1, "この顧客コードは会社と個人の別が違う顧客に使われています。")           \
    X(TelephoneTwice, 22311, 400, 1, "同じ電話番号が二度入力されています。")                                      \
    X(CustomerYomiIndexMissing, 22315, 500, 1, "読みがなの索引ファイルを開けません。システム管理者に連絡してください。") \
    X(TotalWithoutGroup, 22316, 400, 1, "集計するグループと項目を選んでください。")                               \
    X(CustomerGroupNameUnknown, 22317, 400, 1, "この名前の顧客グループはありません。グループ名を確認してください。") \
    X(SectionWithoutCompany, 22318, 400, 1, "会社のない部署は登録できません。会社を確認してください。")             \
    X(FormFileMissing, 22401, 500, 1, "フォームのデータファイルを開けません。システム管理者に連絡してください。")    \
    X(FormIndexMissing, 22402, 500, 1, "フォームの索引ファイルを開けません。システム管理者に連絡してください。")    \
    X(FormDataMissing, 22403, 500, 1, "フォームのデータファイルが壊れています。システム管理者に連絡してください。") \
    X(FormCustomerLinksMissing, 22404, 500, 1, "フォームの顧客の関連ファイルを開けません。システム管理者に連絡してください。") \
    X(MailAppFileMissing, 22501, 500, 1, "メールアプリケーションのファイルを開けません。システム管理者に連絡してください。") \
    X(MailIndexMissing, 22502, 500, 1, "メールの索引ファイルを開けません。システム管理者に連絡してください。")      \
    X(NoSenderEntry, 22503, 400, 1, "差出人が設定されていません。アプリケーションの設定で差出人を登録してください。") \
    X(ImportFolderUnreadable, 22504, 500, 1, "取り込むメールのフォルダーを読めません。システム管理者に連絡してください。") \
    X(ReceivedFilesNotMoved, 22505, 500, 1, "受信したメールを保存できませんでした。システム管理者に連絡してください。") \
    X(ReceivedDataMissing, 22506, 500, 1, "受信メールのデータファイルを開けません。システム管理者に連絡してください。") \
    X(SentDataMissing, 22507, 500, 1, "送信メールのデータファイルを開けません。システム管理者に連絡してください。") \
    X(ReceiveRunning, 22509, 503, 1, "メールの受信中です。しばらくしてからもう一度お試しください。")                \
    X(SendServerRefused, 22510, 500, 1, "送信サーバーがメールを受け付けませんでした。送信サーバーの設定を確認してください。") \
    X(FromRefused, 22511, 400, 1, "差出人のアドレスが正しくありません。差出人を確認してください。")                 \
    X(NoRecipient, 22512, 400, 1, "宛先が入力されていません。宛先か CC を入力してください。")                     \
    X(ToRefused, 22513, 400, 1, "宛先のアドレスが正しくありません。宛先を確認してください。")                      \
    X(CcRefused, 22514, 400, 1, "CC のアドレスが正しくありません。CC を確認してください。")                        \
    X(BccRefused, 22515, 400, 1, "BCC のアドレスが正しくありません。BCC を確認してください。")                     \
    X(SubjectRefused, 22516, 400, 1, "件名に使えない文字があります。件名を確認してください。")                     \
    X(BodyRefused, 22517, 400, 1, "本文に使えない文字があります。本文を確認してください。")                        \
    X(MailTooLarge, 22518, 400, 1, "メールが大きすぎます。本文か添付ファイルを減らしてください。")                  \
    X(NoticeNotSent, 22519, 500, 1, "通知メールを送信できませんでした。送信サーバーの設定を確認してください。")     \
    X(MailHeldByOther, 22520, 403, 1, "ほかのユーザーが処理中のメールです。")                                      \
    X(MailNotHeld, 22521, 400, 1, "このメールは処理中になっていません。一覧を開き直してください。")                \
    X(TooManyAccounts, 22522, 400, 1, "登録できるアカウントの数を超えています。不要なアカウントを削除してください。") \
    X(MailFinished, 22523, 400, 1, "処理が完了したメールです。")                                                   \
    X(MailIsSent, 22524, 400, 1, "送信したメールには行えない操作です。")                                           \
    X(NoWarningTime, 22525, 400, 1, "警告の日時が設定されていません。")                                            \
    X(WaitingWithoutReply, 22526, 400, 1, "返信待ちのメールではありません。")                                      \
    X(WaitingMailHeld, 22527, 403, 1, "ほかのユーザーが処理中の送信待ちメールです。")                             \
    X(MailTakenSinceShown, 22528, 403, 1, "このメールは表示したあとでほかのユーザーが担当しました。メールを開き直してください。") \
    X(MailAnsweredSinceShown, 22529, 403, 1, "このメールは表示したあとでほかのユーザーが返信しました。メールを開き直してください。") \
    X(FolderNotEmpty, 22530, 400, 1, "このフォルダーは削除できません。フォルダーの中を確認してください。")          \
    X(MailCustomerIndexMissing, 22532, 500, 1, "メールと顧客の関連ファイルを開けません。システム管理者に連絡してください。") \
    X(CustomerHistoryMissing, 22533, 500, 1, "顧客の履歴が見つかりません。システム管理者に連絡してください。")       \
    X(CustomerHistoryOwnerMissing, 22534, 500, 1, "顧客の履歴の持ち主が見つかりません。システム管理者に連絡してください。") \
    X(WorkIndexMissing, 22535, 500, 1, "メールの作業用の索引ファイルを開けません。システム管理者に連絡してください。") \
    X(BadMailServerFields, 22536, 400, 1, "メールサーバーの設定が正しくありません。入力を確認してください。")        \
    X(ArchiveTargetFull, 22538, 500, 1, "保管先の空き容量が不足しています。保管先を確認してください。")            \
    X(CommentNotFound, 22539, 404, 1, "指定されたコメントが見つかりません。")                                      \
    X(ReplyToRefused, 22540, 400, 1, "返信先のアドレスが正しくありません。返信先を確認してください。")             \
    X(BadMailKind, 22541, 400, 1, "メールの種類の指定が正しくありません。")                                        \
    X(RoutineStepFailed, 22542, 500, 1, "定期処理の一部が失敗しました。エラーログを確認してください。")             \
    X(AccountTwice, 22543, 400, 1, "このアカウントはすでに同じ受信サーバーに登録されています。")                  \
    X(MailFileNotRemoved, 22545, 500, 1, "メールのファイルを削除できませんでした。システム管理者に連絡してください。") \
    X(MailSourceMissing, 22546, 404, 1, "メールの元のファイルが見つかりません。")                                  \
    X(SentNotRecorded, 22547, 500, 1, "メールは送信されましたが、送信済みメールとしての記録を保存できませんでした。もう一度送信しないでください。記録は次の処理で完了します。") \
    X(GroupEntryNotMoved, 22601, 500, 1, "顧客の索引を更新できませんでした。システム管理者に連絡してください。")     \
    X(CompanyNameEntryNotMoved, 22603, 500, 1, "会社名の索引を更新できませんでした。システム管理者に連絡してください。") \
    X(PersonNameEntryNotMoved, 22604, 500, 1, "氏名の索引を更新できませんでした。システム管理者に連絡してください。") \
    X(CodeEntryNotMoved, 22605, 500, 1, "顧客コードの索引を更新できませんでした。システム管理者に連絡してください。") \
    X(FormIndexStampNotChanged, 22607, 500, 1, "フォームの索引を更新できませんでした。システム管理者に連絡してください。") \
    X(FormDataStampNotChanged, 22608, 500, 1, "フォームのデータを更新できませんでした。システム管理者に連絡してください。") \
    X(GroupIndexEntryNotMoved, 22609, 500, 1, "顧客グループの索引を更新できませんでした。システム管理者に連絡してください。") \
    X(PostWithoutSender, 22701, 400, 1, "このアプリケーションには差出人が設定されていません。アプリケーションの設定で差出人を登録してください。") \
    X(TooManyTargets, 22702, 400, 1, "配信先が多すぎます。配信先を 10000 件以下にしてください。")                   \
    X(NoTargets, 22703, 400, 1, "配信先がありません。配信先を指定してください。")                                 \
    X(PostFileMissing, 22704, 500, 1, "一斉配信のデータファイルを開けません。システム管理者に連絡してください。")    \
    X(TargetWithoutAddress, 22705, 400, 1, "メールアドレスのない配信先です。")                                     \
    X(TargetStopped, 22706, 400, 1, "配信を停止している顧客です。")                                                \
    X(PostSending, 22707, 503, 1, "この一斉配信は送信中です。送信が終わってからもう一度お試しください。")          \
    X(PostSentByOther, 22708, 503, 1, "この一斉配信はほかの処理が送信中です。しばらくしてからもう一度お試しください。") \
    X(PostRunComplete, 22709, 400, 1, "この一斉配信の送信はすでに完了しています。")                               \
    X(PostAlreadySent, 22710, 400, 1, "この一斉配信はすでに送信されています。")                                   \
    X(PostLockNotOwn, 22711, 403, 1, "ほかのユーザーが編集中の一斉配信です。")                                    \
    X(PostSwitchedOff, 22712, 403, 1, "一斉配信は利用できない設定です。システム管理者に連絡してください。")        \
    X(PostCustomerFileMissing, 22713, 500, 1, "一斉配信の顧客ファイルを開けません。システム管理者に連絡してください。") \
    X(PostCustomerIndexMissing, 22714, 500, 1, "一斉配信の顧客の索引ファイルを開けません。システム管理者に連絡してください。") \
    X(PostTargetFileMissing, 22715, 500, 1, "一斉配信の配信先ファイルを開けません。システム管理者に連絡してください。") \
    X(TargetRefused, 22716, 400, 1, "送信サーバーが配信先を受け付けませんでした。")                              \
    X(OldPostDataMissing, 22717, 500, 1, "以前の形式の一斉配信のデータが見つかりません。システム管理者に連絡してください。") \
    X(PostBeingSent, 22718, 503, 1, "この一斉配信は送信中です。送信が終わってからもう一度お試しください。")        \
    X(PostDeleteWhileSending, 22719, 503, 1, "送信中の一斉配信は削除できません。送信が終わってからもう一度お試しください。") \
    X(TargetWithManyAddresses, 22720, 400, 1, "一つの配信先に複数のメールアドレスが指定されています。")            \
    X(TargetFieldReserved, 22721, 400, 1, "配信先の項目名に使えない名前があります。項目名を変えてください。")        \
    X(TemplateDatabaseUnusable, 22801, 500, 1, "テンプレートのデータベースを開けません。システム管理者に連絡してください。") \
    X(CsvFileUnusable, 22901, 400, 1, "CSV ファイルを読めません。ファイルを選び直してください。")                   \
    X(CustomerCsvRowsRefused, 22902, 400, 1, "CSV ファイルに取り込めない行がありました。")                         \
    X(UserCsvRowsRefused, 22903, 400, 1, "CSV ファイルに取り込めない行がありました。")                             \
    X(PostCsvRowsRefused, 22905, 400, 1, "CSV ファイルに取り込めない行がありました。")                             \
    X(FormCsvRowsRefused, 22906, 400, 1, "CSV ファイルに取り込めない行がありました。")                             \
    X(TemplateCsvRowsRefused, 22907, 400, 1, "CSV ファイルに取り込めない行がありました。")                         \
    X(CsvQuoteNotClosed, 22908, 400, 1, "CSV ファイルに閉じられていない引用符（\"）があるため、ファイル全体を取り込みませんでした。引用符が始まる行を直してから、もう一度取り込んでください。") \
    X(WorkspaceInUse, 23026, 400, 1, "このワークスペースは使用中のため削除できません。")                           \
    X(ArchiveAlreadyPlanned, 24001, 400, 1, "保管の処理はすでに予定されています。予定の処理が終わってから登録してください。")

// Makes one enumerator from a row and drops status, exit and text: X(FileBusy, 102, 503, ...)
// becomes FileBusy = 102, and the comma left after the last row is legal in an enum. A name used
// twice in one area stops the build, but a number used twice does not, so a new number has to be
// checked against all six tables by hand; otherwise lookups would answer with the earlier row. The
// name is not stringized here, so a macro of the same name from another header would replace it.
// The definition is removed after the last enum, while the table macros stay defined for the
// array.
#define LR_ERROR_ENUMERATOR(name, code, status, exit, text) name = code,

namespace ToolsError {
// The enum sits in a namespace, so ToolsError::OutOfMemory needs its prefix yet still converts to
// int32_t without a cast; a scoped enum would need one wherever a code is passed or compared. The
// fixed int32_t base matches the parameter type of the lookup functions. Every row of this area
// answers 500, RecordTooLarge included, although its sentence asks the user to reduce the content.
// OutOfMemory is the only row here with exit code 2. BadStoredData (3) and BadFilePosition (4) are
// also what GetFileErrorCode gives for causes that are not locks, so a change to their rows alters
// how failed file operations are shown.
enum Code : int32_t { LR_ERROR_TABLE_ToolsError(LR_ERROR_ENUMERATOR) };
}
namespace ServerError {
// Several numbers here look like HTTP statuses but are not: CommitFailed is 403 and
// DatabaseNeedsRestore is 404, and both rows hold status 500. Passing a status where a code is
// expected therefore finds a real but unrelated row: GetErrorSentence(404) tells the user that a
// database must be restored. Only FileBusy (503), NotAPage and ObjectNotFound (both 404) leave
// status 500. DiskFull (103) and NoDiskSpace (1010) are two codes for a full disk, both with exit
// code 2; code that reacts to a full disk has to test both, as GetBatchErrorNote does.
enum Code : int32_t { LR_ERROR_TABLE_ServerError(LR_ERROR_ENUMERATOR) };
}
namespace MailNetError {
// A failed connection, log-in or transfer answers 500 here, even where the sentence asks the user
// to check the server name or password. The exceptions are SendHostBlocked and ReceiveHostBlocked,
// which are refusals (403), and InvalidAddress, which is bad input (400). The numbers do not form
// one block: ReceiveProtocolFailed is 11102, which lies between the markup codes 11055 and 11104.
// Code that needs the area of a number must therefore look at the row's name and not test a range.
// Receiving and sending have separate codes for similar faults, for example ReceiveConnectFailed
// (1102) and SendConnectFailed (1111).
enum Code : int32_t { LR_ERROR_TABLE_MailNetError(LR_ERROR_ENUMERATOR) };
}
namespace RequestError {
// No row here holds 404 or 500, yet a request can still end with 404: UploadFailed (10302) is
// stored with 400, and GetRequestErrorHttpStatus changes that when the request uploads nothing. A
// missing log-in answers 403, not 401, and GetHttpReasonPhrase has no case for 401. BadPassword
// (10201) and WrongPassword (10202) differ: the first means an empty or too long entry and gives
// 400, the second a password that does not match and gives 403. BadTimeSpan (10414) says much the
// same as LrError::EndBeforeStart (22009), so a handler for reversed times has to know both codes.
enum Code : int32_t { LR_ERROR_TABLE_RequestError(LR_ERROR_ENUMERATOR) };
}
namespace MarkupError {
// Every row here has status 400 and exit code 1, so malformed markup is answered as bad input
// wherever the text came from; a caller that reads its own stored markup and wants a server fault
// reported has to throw another code. The numbers run in three groups: XML from 11002 to 11014,
// XML-RPC from 11051 to 11055 and HTML from 11104 to 11112. XML and HTML have separate codes for
// like faults, such as XmlBadComment (11011) and HtmlBadComment (11108). RpcUnexpectedElement and
// RpcBadRoot share one sentence, so only the code tells them apart.
enum Code : int32_t { LR_ERROR_TABLE_MarkupError(LR_ERROR_ENUMERATOR) };
}
namespace LrError {
// The ending of a name does not settle the status. Most NotFound codes give 404, but
// FormIndexEntryNotFound gives 500 because its sentence reports a broken index, and
// TemplateParentNotFound gives 400 because the user can choose again. Most Missing codes give 500,
// but MailSourceMissing gives 404. SentNotRecorded (22547) stands for a mail that did go out and
// whose sentence warns against sending again, so it must keep away from 503, the status that
// invites a retry. PostSending, PostSentByOther and PostBeingSent are three codes for a running
// transmission; a handler for that state has to consider each of them.
enum Code : int32_t { LR_ERROR_TABLE_LrError(LR_ERROR_ENUMERATOR) };
}

#undef LR_ERROR_ENUMERATOR

// One row of the table.
struct HErrorInfo {
    // The key of the row, written from the same macro argument as the enumerator. Numbers have
    // gaps and the tables are not in one rising order (1124 is followed by 11102, and later comes
    // 10101), so neither indexing by code nor a binary search would work on the array; use
    // FindErrorInfo, or walk the rows with the count from GetErrorTable. No row has code 0, so 0
    // is treated like any unknown code: GetErrorHttpStatus(0) gives 500 and GetErrorExitCode(0)
    // gives 1. A run that ended well must therefore not be passed through these functions.
    int32_t code;
    // Built from the enumerator's spelling, so renaming an enumerator also changes this text,
    // while the number stays. The prefix is the namespace and is the one part of a row that tells
    // the area; it is typed by hand in each row macro and has to match the namespace in this
    // header. The text is a string literal: it is never null in a table row, lives as long as the
    // process and must not be freed.
    const char* name;      // "LrError::MailAppNotAllowed"
    // Each value except 500 has its own case in GetHttpReasonPhrase. A row with a new status, say
    // 409, would compile but be answered with the phrase "Internal Server Error" until a case is
    // added there. For 10302 this field holds only the answer to an uploading request, so code
    // that serves requests should ask GetRequestErrorHttpStatus and not read the field directly.
    int httpStatus;        // 400, 403, 404, 500 or 503
    // The value is 2 in three rows: ToolsError::OutOfMemory, ServerError::DiskFull and
    // ServerError::NoDiskSpace. It is independent of the HTTP status: those three answer 500 like
    // many rows that exit with 1, and BatchTimeLimit answers 503 but also exits with 1. An unknown
    // code exits with 1 too, so a caller sees from the exit code that the run failed, but not
    // whether the code was in the table.
    int exitCode;          // of a batch run: 1 or 2
    // A literal owned by the program, never null in a table row. It does not identify the error:
    // the five CsvRowsRefused codes (22902, 22903, 22905, 22906 and 22907) share one text, as do
    // PostLockedByOther and PostLockNotOwn, so comparisons must use the code. The text of
    // CsvQuoteNotClosed contains a double quote, which has to be escaped where the sentence is
    // placed inside a quoted value. The text of TooManyTargets spells out the limit of 10000, so
    // it must be edited together with that limit.
    const char* sentence;  // UTF-8, shown on the error page
};

// The row of a code; null for a code the table does not hold.
const HErrorInfo* FindErrorInfo(int32_t code);
// The sentence of a code; a general sentence for a code not in the table.
const char* GetErrorSentence(int32_t code);
// 10302 stands both for an upload that did not arrive whole and for a stored
// file that is not there (a download, a thumbnail): a request that uploads
// nothing is told the file is missing, with a 404. The sentence and status
// of the code for a request that uploads (a POST) or not.
const char* GetRequestErrorSentence(int32_t code, bool upload);
// Call it with the same upload value as GetRequestErrorSentence so that text and status belong
// together. For example, (10302, true) gives 400 from the table and (10302, false) gives 404;
// (102, true) and (102, false) both give 503, because other codes ignore the flag. A code outside
// the table gives 500, as with GetErrorHttpStatus. Calling GetErrorHttpStatus directly for a
// download would answer 400 for a file that is not there.
int GetRequestErrorHttpStatus(int32_t code, bool upload);
// The HTTP status of an error page for a code: 500 for a code not in the table.
int GetErrorHttpStatus(int32_t code);
// The reason phrase of one of the table's statuses ("Forbidden", ...).
const char* GetHttpReasonPhrase(int status);
// The exit code of a batch run that ends with a code: 1 for a code not in the table.
int GetErrorExitCode(int32_t code);
// What a batch report adds after "Error (<code>)" for a cause the
// administrator must see at once ("The disk is full."); "" for other codes.
const char* GetBatchErrorNote(int32_t code);
// Every row, in table order, and their number.
const HErrorInfo* GetErrorTable(int* count);
// The code a failed file operation ends a request or batch run with, by
// its HFileException cause: a file another process holds (its lock window
// ran out) is busy (102), a bad seek a bad position (4), anything else a
// failed read or write (3).
int32_t GetFileErrorCode(int cause);
