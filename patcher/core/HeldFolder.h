// A folder of the installation that the patcher creates, renames and removes
// files in, judged by its open handle rather than by its name.
//
// The installation folder is for administrators only, so no player's program
// can put a link there; the patcher, which runs as administrator, still
// checks where its writes land (defence in depth). A check by name before the
// act leaves a moment in which a link or junction could be swapped in under a
// name that passed; a HeldFolder closes it. It is opened once and held: on
// Windows the final path of its handle must be the installation folder's
// followed by the name asked for (no link, junction or other reparse point on
// the way), and it is held without delete sharing, so that it cannot be
// renamed, removed or replaced while held; elsewhere it is opened level by
// level from the working directory without following any link (openat with
// O_NOFOLLOW), and entries are renamed and removed relative to its
// descriptor. A file opened in it is then judged through its own handle
// (holds) before anything is written to it.
#pragma once

#include <QString>

#include <memory>

class QFile;

class HeldFolder
{
public:
    HeldFolder();
    ~HeldFolder();
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;

    // Opens relativeFolder ("/"-separated below the working directory, the
    // installation folder; "" or "." for that folder itself). False, with
    // errorString, when a link or reparse point lies on its way, when it is
    // no folder, or when it cannot be opened. An absolute folder (a caller's
    // own, never a name from the lists) is held as it is, however reached.
    bool open(const QString& relativeFolder);
    void close();
    bool isOpen() const;
    QString errorString() const { return error; }

    // The name under which to open entry leaf with the file APIs.
    QString pathOf(const QString& leaf) const;
    // Whether file, open, is the regular file at entry leaf of this folder,
    // judged through the file's own handle: its final path on Windows, its
    // identity beside that of the entry found relative to the folder's
    // descriptor elsewhere. A link met on the way to the file, or at the
    // entry itself, makes it false.
    bool holds(QFile& file, const QString& leaf) const;
    // Renames entry leaf over entry targetLeaf of target (this folder or
    // another held one on the same volume), in one step, replacing the
    // target's directory entry (a link there is replaced, not followed).
    bool renameOver(const QString& leaf, const HeldFolder& target, const QString& targetLeaf, QString* why) const;
    // Removes entry leaf; a link there is removed itself, not what it names.
    bool remove(const QString& leaf) const;
    // Creates the folder leaf in this folder; false when it was not created
    // (something, a folder included, is there already).
    bool makeFolder(const QString& leaf) const;

    // The reason given when a link or reparse point lies on the way.
    static QString linkOnTheWayReason();

private:
    struct Native;
    // The platform's part of open: plain is the folder without "." levels.
    static std::unique_ptr<Native> openNative(const QString& plain, bool absolute, QString* why);

    std::unique_ptr<Native> native;
    QString relative;
    QString error;
};
