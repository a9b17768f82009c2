// The Palm desktop user directory: how many Palm desktop users exist, the
// name of user n, and the desktop folder of a named user (the 2.0 data lies
// in that folder + "/tessary"). FolderPalmUserDirectory answers from a Palm
// desktop folder on disk, through an Env.
#pragma once

#include <string>
#include <vector>

namespace platform {

class Env;

class PalmUserDirectory {
 public:
  virtual ~PalmUserDirectory() = default;

  // Number of Palm desktop users; they are numbered 0 .. count-1.
  virtual int PalmUserCount() = 0;
  // Name of user index; empty when there is no such user.
  virtual std::string PalmUserName(int index) = 0;
  // Desktop folder of the named user; empty when no user has that name.
  virtual std::string PalmUserFolder(const std::string& name) = 0;
};

// A Palm desktop folder whose sub-folders are the users: a sub-folder counts
// when it holds a folder named "tessary"; the user's name is the sub-folder's
// name and the users come in byte order of their names. The folder is listed
// afresh on every call, so users appearing or going away are seen at once.
// A sub-folder that is a link, or whose "tessary" is a link, counts too (a
// link to a folder holding "tessary"), and so does any name: what cannot
// be converted is refused by name by the upgrade, never left out. The
// directory itself only reads. env outlives the object.
class FolderPalmUserDirectory : public PalmUserDirectory {
 public:
  FolderPalmUserDirectory(Env& env, std::string palmFolder);

  int PalmUserCount() override;
  std::string PalmUserName(int index) override;
  // palmFolder + "/" + name for a user of the directory, else empty.
  std::string PalmUserFolder(const std::string& name) override;

  const std::string& palmFolder() const { return palmFolder_; }

 private:
  std::vector<std::string> users();

  Env& env_;
  std::string palmFolder_;
};

// Where the front end looks for the Palm desktop folder when it is not told:
// $HOME/Palm (on Windows %USERPROFILE%\Palm), or "Palm" in the current
// folder when that variable is not set.
std::string defaultPalmFolder();

}  // namespace platform
