/*
 * Keeps drives as trees of shared nodes and answers the file system calls from them. Fixture
 * methods change the trees directly and throw on a bad path or drive, while the interface calls
 * report an ErrorKind. A file operation first passes through the call counter, which may raise a
 * queued fault, then the drive's state, then its own checks. Directory handles come from
 * resolveDirectory and file handles from openFile or createFile; both hold their node, so it
 * outlives its removal from the tree. Free space is shared by writes, truncation, creation and
 * deletion on a drive.
 */
#include "support/memory_file_system.h"

#include "platform/trusted_path.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>

namespace dravolk::testing {

namespace {

// Sizes the arrays indexed by operation. `lock` must stay the last enumerator: one added after it
// would index past the end of `calls` and `faults`.
constexpr std::size_t operationCount = static_cast<std::size_t>(MemoryOperation::lock) + 1;

// Makes the key for `children`. Every lookup and insertion has to go through it, or the same name
// in another case would become a second entry.
std::string upperText(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = upperCaseAscii(c);
  return upper;
}

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// Empty pieces are dropped, so leading, doubled and trailing separators make no difference:
// "\\FD\\\\NET\\" and "FD/NET" both give FD and NET. "." and ".." come out as ordinary components;
// parseFixturePath resolves them.
std::vector<std::string> splitComponents(const std::string& text) {
  std::vector<std::string> components;
  std::string current;
  for (char c : text) {
    if (isSeparator(c)) {
      if (!current.empty()) components.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) components.push_back(current);
  return components;
}

}  // namespace

struct MemoryFileSystem::State {
  // One entry of a tree, file or directory. `file` has meaning only when `directory` is false, and
  // `children` only when it is true.
  struct Node {
    std::string name;  // as spelled when made
    bool directory = false;
    MemoryFile file;
    std::uint64_t order = 0;  // DOS lists a directory in the order its entries were made
    // The map iterates by upper-cased name, so a listing has to sort by `order` to get the order
    // of creation.
    std::map<std::string, std::shared_ptr<Node>> children;  // keyed by the upper-cased name
    // For the trusted-directory rule, as a host with owners keeps them.
    DirectoryFacts facts{0, 0755};
    std::uint32_t group = 0;
    // Tells a directory handle that its node, though still held, is no longer part of the tree.
    bool removed = false;  // taken out of the tree by removeTree
    // Consulted by findFileNames alone; lookups, opens and creates in the directory still work.
    bool unreadable = false;
  };

  // A directory resolved, for its handle.
  struct Resolved {
    // Kept beside the node because a node doesn't know its drive, and each later call needs the
    // drive's state and free space.
    char drive;
    std::shared_ptr<Node> node;
  };

  static std::shared_ptr<Node> makeRoot() {
    auto root = std::make_shared<Node>();
    root->directory = true;
    return root;
  }

  struct Drive {
    // `none` is a working drive. `writeProtected` lets reads pass, and another kind is the answer
    // to the calls that consult driveAnswer.
    ErrorKind state = ErrorKind::none;
    std::shared_ptr<Node> root = makeRoot();
    // Held as components, not as a node, so it may name a directory that doesn't exist.
    std::vector<std::string> currentDirectory;
    std::optional<std::uint64_t> freeBytes;  // unlimited when unset
  };

  struct Handle {
    char drive;
    std::shared_ptr<Node> node;  // kept alive if the file is deleted while open
    OpenAccess access;
  };

  struct Fault {
    ErrorKind kind;
    // Calls of the operation still to come up to and including the one that fails; 1 means the
    // next call.
    int countdown;
  };

  std::map<char, Drive> drives;
  char currentDrive = 'C';
  std::uint32_t runner = 0;
  std::map<std::uint32_t, GroupMembers> groups;
  bool shortensNames = false;
  std::map<FileHandle, Handle> handles;
  // A handle is an index into this vector, so entries may only be appended. Erasing or reordering
  // them would make handles already given out name other directories.
  std::vector<Resolved> directories;  // by DirectoryHandle
  std::int32_t nextHandle = 5;  // after the handles DOS gives every program
  // One counter for all drives. Only the relative order within a directory matters, so the gaps do
  // no harm.
  std::uint64_t nextOrder = 0;
  std::array<int, operationCount> calls{};
  std::array<std::vector<Fault>, operationCount> faults;

  // The pointer stays good while the drive exists, since a map doesn't move its elements when
  // others are added.
  Drive* findDrive(char letter) {
    const auto found = drives.find(upperCaseAscii(letter));
    return found == drives.end() ? nullptr : &found->second;
  }

  // Counts the call and answers the fault whose turn it is, if any.
  ErrorKind countCall(MemoryOperation operation) {
    const auto index = static_cast<std::size_t>(operation);
    ++calls[index];
    std::vector<Fault>& pending = faults[index];
    ErrorKind answer = ErrorKind::none;
    // Each pending fault counts down on every call, whichever was queued first. With countdowns 1
    // and 3 queued, the first call fails, the second passes and the third fails. When two fall due
    // on the same call, the one queued earlier gives the answer and both are used up.
    for (auto it = pending.begin(); it != pending.end();) {
      if (--it->countdown == 0) {
        if (answer == ErrorKind::none) answer = it->kind;
        it = pending.erase(it);
      } else {
        ++it;
      }
    }
    return answer;
  }

  // What a drive answers before any work: a missing letter is an unknown
  // unit; a write-protected disk still reads.
  static ErrorKind driveAnswer(const Drive* drive) {
    if (drive == nullptr) return ErrorKind::unknownUnit;
    if (drive->state == ErrorKind::writeProtected) return ErrorKind::none;
    return drive->state;
  }

  // A fault wins over the drive's own state and leaves `drive` as the caller passed it. Only an
  // answer of `none` promises a drive that isn't null, so callers must return on anything else
  // before using it.
  ErrorKind enter(MemoryOperation operation, char letter, Drive*& drive) {
    const ErrorKind fault = countCall(operation);
    if (fault != ErrorKind::none) return fault;
    drive = findDrive(letter);
    return driveAnswer(drive);
  }

  // Finds files and directories alike, without regard to case. The pointer is not owning: it is
  // good only while the tree or a handle holds the node.
  static Node* child(Node* directory, std::string_view name) {
    const auto found = directory->children.find(upperText(name));
    return found == directory->children.end() ? nullptr : found->second.get();
  }

  // The directory made of the first `count` components; nullptr when one is
  // missing or is a file.
  static Node* walk(Drive& drive, const std::vector<std::string>& components, std::size_t count) {
    Node* node = drive.root.get();
    for (std::size_t i = 0; i < count; ++i) {
      node = child(node, components[i]);
      if (node == nullptr || !node->directory) return nullptr;
    }
    return node;
  }

  // The same, held: it outlives its removal from the tree.
  static std::shared_ptr<Node> walkHeld(Drive& drive, const std::vector<std::string>& components,
                                        std::size_t count) {
    std::shared_ptr<Node> node = drive.root;
    for (std::size_t i = 0; i < count; ++i) {
      const auto found = node->children.find(upperText(components[i]));
      if (found == node->children.end() || !found->second->directory) return nullptr;
      node = found->second;
    }
    return node;
  }

  // Goes through the whole subtree, because handles may name directories at any depth below the
  // one taken out.
  static void markRemoved(Node& node) {
    node.removed = true;
    for (auto& [key, entry] : node.children) markRemoved(*entry);
  }

  // Counts the call as `enter` does, for the directory a handle names:
  // nullptr for the directory when it was removed since.
  ErrorKind enterDirectory(MemoryOperation operation, DirectoryHandle handle, Drive*& drive, Node*& directory) {
    directory = nullptr;
    if (handle >= directories.size()) {
      // An unknown handle is still a call, so it is counted and moves the countdowns on, but a
      // fault falling due here gives way to pathNotFound.
      countCall(operation);
      return ErrorKind::pathNotFound;
    }
    const Resolved& resolved = directories[handle];
    // The drive is asked before the `removed` flag, so a drive that isn't ready is reported as
    // such even when the directory is gone as well.
    if (const ErrorKind answer = enter(operation, resolved.drive, drive); answer != ErrorKind::none) return answer;
    if (!resolved.node->removed) directory = resolved.node.get();
    return ErrorKind::none;
  }

  // Whether the directory of the first `count` components may be acted
  // in: it and every directory on the way to it pass the rule. A missing
  // one is left to the caller.
  bool trusted(Drive& drive, const std::vector<std::string>& components, std::size_t count) const {
    Node* node = drive.root.get();
    for (std::size_t i = 0; i < count; ++i) {
      if (!passesOnTheWay(factsOf(*node), runner)) return false;
      node = child(node, components[i]);
      // True here means "no objection", not "exists": the caller's own walk then reports the
      // missing directory. Directories above the gap have already been checked, so an untrusted
      // one there is reported first.
      if (node == nullptr || !node->directory) return true;
    }
    return passesActedIn(factsOf(*node), runner);
  }

  // A directory's facts with its group judged by the groups set.
  DirectoryFacts factsOf(const Node& node) const {
    DirectoryFacts facts = node.facts;
    const auto members = groups.find(node.group);
    facts.groupHoldsOnlyOwner = members != groups.end() && groupHoldsOnlyOwner(members->second, facts.owner);
    return facts;
  }

  // The files that a search or a deletion can see. Opening does not use this test, so a hidden or
  // system file can still be opened by name.
  static bool isOrdinary(const Node* node) {
    return node != nullptr && !node->directory && !node->file.hidden && !node->file.system;
  }

  Handle* findHandle(FileHandle handle) {
    const auto found = handles.find(handle);
    return found == handles.end() ? nullptr : &found->second;
  }

  // Numbers go up and are not reused while `nextHandle` lasts, so a handle used after its close is
  // found missing instead of reaching a file opened later.
  FileHandle addHandle(char letter, std::shared_ptr<Node> node, OpenAccess access) {
    const auto handle = static_cast<FileHandle>(nextHandle++);
    handles.emplace(handle, Handle{upperCaseAscii(letter), std::move(node), access});
    return handle;
  }

  static void giveBack(Drive& drive, std::uint64_t bytes) {
    // An unset value means unlimited space, which needs no bookkeeping.
    if (!drive.freeBytes) return;
    // Saturates, so that setting the most bytes means "no limit" again.
    const std::uint64_t most = UINT64_MAX;
    *drive.freeBytes = bytes > most - *drive.freeBytes ? most : *drive.freeBytes + bytes;
  }

  // A fixture path: drive and absolute components.
  std::pair<char, std::vector<std::string>> parseFixturePath(const std::string& path) const {
    char letter = currentDrive;
    std::string rest = path;
    if (path.size() >= 2 && path[1] == ':') {
      letter = upperCaseAscii(path[0]);
      rest = path.substr(2);
    }
    std::vector<std::string> components;
    if (rest.empty() || !isSeparator(rest[0])) {
      const auto found = drives.find(letter);
      if (found != drives.end()) components = found->second.currentDirectory;
    }
    for (std::string& component : splitComponents(rest)) {
      if (component == ".") continue;
      if (component == "..") {
        if (!components.empty()) components.pop_back();
        continue;
      }
      components.push_back(std::move(component));
    }
    return {letter, components};
  }

  // For fixture methods that cannot go on without the drive: a mistyped letter stops the test at
  // once instead of quietly making a drive.
  Drive& fixtureDrive(char letter) {
    Drive* drive = findDrive(letter);
    if (drive == nullptr) throw std::invalid_argument(std::string("no drive ") + letter);
    return *drive;
  }

  // Answers nullptr for a missing drive, parent or entry alike, so the caller chooses between
  // reporting absence and throwing. The root has no entry in a parent's `children`, hence its own
  // case.
  Node* fixtureNode(const std::string& path) {
    auto [letter, components] = parseFixturePath(path);
    Drive* drive = findDrive(letter);
    if (drive == nullptr) return nullptr;
    if (components.empty()) return drive->root.get();
    Node* parent = walk(*drive, components, components.size() - 1);
    return parent == nullptr ? nullptr : child(parent, components.back());
  }

  Node* makeDirectories(Drive& drive, const std::vector<std::string>& components, std::size_t count) {
    Node* node = drive.root.get();
    for (std::size_t i = 0; i < count; ++i) {
      // The subscript inserts an empty pointer for a new name, which must be filled before
      // anything walks the children, as they are dereferenced without a test. An existing
      // directory keeps its first spelling and its place in the order.
      std::shared_ptr<Node>& slot = node->children[upperText(components[i])];
      if (!slot) {
        slot = std::make_shared<Node>();
        slot->name = components[i];
        slot->directory = true;
        slot->order = nextOrder++;
      } else if (!slot->directory) {
        // Directories made earlier in the same path remain when this throws.
        throw std::invalid_argument("a file is in the way: " + components[i]);
      }
      node = slot.get();
    }
    return node;
  }
};

// The constructor, destructor and moves are defined in this file because `State` is complete only
// here, and unique_ptr needs the complete type to delete it.
MemoryFileSystem::MemoryFileSystem() : state_(std::make_unique<State>()) { addDrive('C'); }
MemoryFileSystem::~MemoryFileSystem() = default;
MemoryFileSystem::MemoryFileSystem(MemoryFileSystem&&) noexcept = default;
MemoryFileSystem& MemoryFileSystem::operator=(MemoryFileSystem&&) noexcept = default;

// A drive that exists already is left as it is, with its files, state and free space, so adding it
// twice is harmless.
void MemoryFileSystem::addDrive(char drive) { state_->drives.try_emplace(upperCaseAscii(drive)); }

void MemoryFileSystem::setDriveState(char drive, ErrorKind answer) {
  // Makes sure that findDrive on the next line cannot answer nullptr.
  addDrive(drive);
  state_->findDrive(drive)->state = answer;
}

void MemoryFileSystem::setCurrentDrive(char drive) { state_->currentDrive = upperCaseAscii(drive); }

void MemoryFileSystem::setCurrentDirectory(char drive, const std::string& directory) {
  // Always taken as a path from the root: it is not joined to the previous current directory, and
  // ".." is not resolved.
  state_->fixtureDrive(drive).currentDirectory = splitComponents(directory);
}

void MemoryFileSystem::makeDirectory(const std::string& path) {
  auto [letter, components] = state_->parseFixturePath(path);
  state_->makeDirectories(state_->fixtureDrive(letter), components, components.size());
}

// A missing parent or entry is no error, so a test may remove a tree twice. A path that names the
// root is refused, since a drive must keep one.
void MemoryFileSystem::removeTree(const std::string& path) {
  auto [letter, components] = state_->parseFixturePath(path);
  if (components.empty()) throw std::invalid_argument("no directory name in " + path);
  State::Node* parent = State::walk(state_->fixtureDrive(letter), components, components.size() - 1);
  if (parent == nullptr) return;
  const auto found = parent->children.find(upperText(components.back()));
  if (found == parent->children.end()) return;
  // Must come before the erase, which may free the node. Directory handles that still hold it
  // learn of the removal only from this flag.
  State::markRemoved(*found->second);
  parent->children.erase(found);
}

// Replacing a file reuses its node: it keeps its place in the order, takes the new spelling, and
// handles already open on it see the new bytes. The content is not charged against the drive's
// free bytes. The reference returned points into the node, so it must not be used once the file is
// gone.
MemoryFile& MemoryFileSystem::putFile(const std::string& path, std::string bytes) {
  auto [letter, components] = state_->parseFixturePath(path);
  if (components.empty()) throw std::invalid_argument("no file name in " + path);
  State::Node* parent = state_->makeDirectories(state_->fixtureDrive(letter), components, components.size() - 1);
  std::shared_ptr<State::Node>& slot = parent->children[upperText(components.back())];
  if (slot && slot->directory) throw std::invalid_argument("a directory is in the way: " + path);
  if (!slot) {
    slot = std::make_shared<State::Node>();
    slot->order = state_->nextOrder++;
  }
  slot->name = components.back();
  slot->file = MemoryFile{};
  slot->file.bytes = std::move(bytes);
  return slot->file;
}

MemoryFile* MemoryFileSystem::file(const std::string& path) {
  State::Node* node = state_->fixtureNode(path);
  return (node == nullptr || node->directory) ? nullptr : &node->file;
}

bool MemoryFileSystem::exists(const std::string& path) const { return state_->fixtureNode(path) != nullptr; }

// Unlike findFileNames, this lists hidden and system files and directories too, ignores
// `unreadable` and counts no call. A missing directory gives an empty list, the same as an empty
// one.
std::vector<std::string> MemoryFileSystem::directoryNames(const std::string& path) const {
  std::vector<std::string> names;
  State::Node* node = state_->fixtureNode(path);
  if (node == nullptr || !node->directory) return names;
  std::vector<const State::Node*> entries;
  for (const auto& [key, entry] : node->children) entries.push_back(entry.get());
  std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->order < b->order; });
  for (const State::Node* entry : entries) names.push_back(entry->name);
  return names;
}

void MemoryFileSystem::setFreeBytes(char drive, std::uint64_t bytes) { state_->fixtureDrive(drive).freeBytes = bytes; }

void MemoryFileSystem::failNext(MemoryOperation operation, ErrorKind kind, int countdown) {
  // A countdown below 1 is raised to 1. Since countCall decrements before comparing with zero, a 0
  // would go to -1 and the fault would never fall due.
  state_->faults[static_cast<std::size_t>(operation)].push_back({kind, std::max(countdown, 1)});
}

void MemoryFileSystem::setShortensNames(bool shortens) { state_->shortensNames = shortens; }

// Includes the calls that failed, whether through a queued fault or for a reason of their own.
int MemoryFileSystem::callCount(MemoryOperation operation) const {
  return state_->calls[static_cast<std::size_t>(operation)];
}

std::size_t MemoryFileSystem::openHandleCount() const { return state_->handles.size(); }

char MemoryFileSystem::currentDrive() { return state_->currentDrive; }

ErrorKind MemoryFileSystem::queryDrive(char drive) {
  State::Drive* found = nullptr;
  return state_->enter(MemoryOperation::queryDrive, drive, found);
}

// Whatever kind of fault was queued, the caller sees only false, and `components` is untouched.
// The drive's state isn't asked, so a drive that isn't ready still tells its current directory.
bool MemoryFileSystem::currentDirectory(char drive, std::vector<std::string>& components) {
  if (state_->countCall(MemoryOperation::currentDirectory) != ErrorKind::none) return false;
  State::Drive* found = state_->findDrive(drive);
  if (found == nullptr) return false;
  components = found->currentDirectory;
  return true;
}

bool MemoryFileSystem::shortensNames() const { return state_->shortensNames; }

ErrorKind MemoryFileSystem::lockWorkingDirectory() {
  // The answer is dropped on purpose: a fault queued for `lock` is used up without failing the
  // call.
  state_->countCall(MemoryOperation::lock);
  State::Drive* drive = state_->findDrive(state_->currentDrive);
  // The whole current directory is judged, not its parent as in resolveDirectory. A missing drive
  // or directory passes here and is left to later calls to report.
  if (drive != nullptr && !state_->trusted(*drive, drive->currentDirectory, drive->currentDirectory.size())) {
    return ErrorKind::untrusted;
  }
  return ErrorKind::none;
}

void MemoryFileSystem::setUnreadable(const std::string& directory) {
  State::Node* node = state_->fixtureNode(directory);
  if (node == nullptr || !node->directory) throw std::invalid_argument("no directory " + directory);
  node->unreadable = true;
}

void MemoryFileSystem::setOwnership(const std::string& directory, std::uint32_t owner, std::uint32_t mode,
                                    std::optional<std::uint32_t> group) {
  State::Node* node = state_->fixtureNode(directory);
  if (node == nullptr || !node->directory) throw std::invalid_argument("no directory " + directory);
  // Replaces the facts as a whole. The verdict on the group is not stored here: factsOf works it
  // out from `group` at each check.
  node->facts = {owner, mode};
  node->group = group.value_or(owner);
}

void MemoryFileSystem::setGroupMembers(std::uint32_t group, GroupMembers members) {
  state_->groups[group] = std::move(members);
}

void MemoryFileSystem::setRunner(std::uint32_t runner) { state_->runner = runner; }

// Resolves the directory that holds the named file: the last component is the file's own name and
// is left out. For the components FD, NET and A.TXT the count is 2 and the handle names \FD\NET.
ErrorKind MemoryFileSystem::resolveDirectory(const DosName& name, DirectoryHandle& directory) {
  State::Drive* drive = nullptr;
  if (const ErrorKind answer = state_->enter(MemoryOperation::resolve, name.drive, drive); answer != ErrorKind::none) {
    return answer;
  }
  if (name.components.empty()) return ErrorKind::pathNotFound;
  const std::size_t count = name.components.size() - 1;
  // Comes before the walk, so an untrusted directory on the way is reported even when a later one
  // is missing.
  if (!state_->trusted(*drive, name.components, count)) return ErrorKind::untrusted;
  std::shared_ptr<State::Node> node = State::walkHeld(*drive, name.components, count);
  if (node == nullptr) return ErrorKind::pathNotFound;
  std::vector<State::Resolved>& directories = state_->directories;
  const char letter = upperCaseAscii(name.drive);
  // The same directory gets the same handle again. One removed and then made anew is a different
  // node, so it gets a new handle while the old one goes on naming the removed directory. The
  // comparison is reliable because held nodes keep their addresses.
  for (std::size_t i = 0; i < directories.size(); ++i) {
    if (directories[i].node == node && directories[i].drive == letter) {
      directory = static_cast<DirectoryHandle>(i);
      return ErrorKind::none;
    }
  }
  directory = static_cast<DirectoryHandle>(directories.size());
  directories.push_back({letter, std::move(node)});
  return ErrorKind::none;
}

// Matching names are joined in order of creation, each ended by a zero byte: two matches give
// "A.TXT\0B.TXT\0". No match gives an empty string.
ErrorKind MemoryFileSystem::findFileNames(DirectoryHandle handle, std::string_view pattern, std::string& names) {
  names.clear();
  State::Drive* drive = nullptr;
  State::Node* directory = nullptr;
  if (const ErrorKind answer = state_->enterDirectory(MemoryOperation::findFileNames, handle, drive, directory);
      answer != ErrorKind::none) {
    // For a search, a path that isn't there is simply one without matches, not an error. Other
    // kinds, such as a drive that isn't ready, are passed on.
    return answer == ErrorKind::pathNotFound ? ErrorKind::none : answer;
  }
  if (directory == nullptr) return ErrorKind::none;
  if (directory->unreadable) return ErrorKind::accessDenied;
  std::vector<const State::Node*> matches;
  for (const auto& [key, entry] : directory->children) {
    if (State::isOrdinary(entry.get()) && matchesDosWildcard(pattern, entry->name)) matches.push_back(entry.get());
  }
  std::sort(matches.begin(), matches.end(), [](auto* a, auto* b) { return a->order < b->order; });
  for (const State::Node* match : matches) {
    names += match->name;
    names += '\0';
  }
  return ErrorKind::none;
}

ErrorKind MemoryFileSystem::lookUpFile(DirectoryHandle handle, std::string_view name, bool& found) {
  found = false;
  State::Drive* drive = nullptr;
  State::Node* directory = nullptr;
  if (const ErrorKind answer = state_->enterDirectory(MemoryOperation::lookUp, handle, drive, directory);
      answer != ErrorKind::none) {
    return answer == ErrorKind::pathNotFound ? ErrorKind::none : answer;
  }
  // A directory or a hidden or system file of that name counts as not found, in line with what
  // findFileNames lists.
  found = directory != nullptr && State::isOrdinary(State::child(directory, name));
  return ErrorKind::none;
}

// The order of the checks decides the answer when several apply: a read-only file locked by
// another program is a sharing violation, not a denied access. `opened` is set only on success.
ErrorKind MemoryFileSystem::openFile(DirectoryHandle handle, std::string_view name, OpenAccess access,
                                     FileHandle& opened) {
  State::Drive* drive = nullptr;
  State::Node* directory = nullptr;
  if (const ErrorKind answer = state_->enterDirectory(MemoryOperation::open, handle, drive, directory);
      answer != ErrorKind::none) {
    return answer;
  }
  if (directory == nullptr) return ErrorKind::pathNotFound;
  const auto found = directory->children.find(upperText(name));
  if (found == directory->children.end()) return ErrorKind::fileNotFound;
  const State::Node& node = *found->second;
  if (node.directory) return ErrorKind::accessDenied;
  if (node.file.lockedByOtherProgram) return ErrorKind::sharingViolation;
  if ((node.file.readOnly || node.file.hasOtherName) && access != OpenAccess::read) return ErrorKind::accessDenied;
  // The handle shares the node with the tree, so deleting the file later leaves its bytes readable
  // through the handle.
  opened = state_->addHandle(state_->directories[handle].drive, found->second, access);
  return ErrorKind::none;
}

ErrorKind MemoryFileSystem::createFile(DirectoryHandle handle, std::string_view name, FileHandle& created) {
  State::Drive* drive = nullptr;
  State::Node* directory = nullptr;
  if (const ErrorKind answer = state_->enterDirectory(MemoryOperation::create, handle, drive, directory);
      answer != ErrorKind::none) {
    return answer;
  }
  // driveAnswer lets a write-protected drive through for the sake of readers, so each call that
  // changes the disk must test for it itself.
  if (drive->state == ErrorKind::writeProtected) return ErrorKind::writeProtected;
  if (directory == nullptr) return ErrorKind::pathNotFound;
  // The subscript has already put an empty pointer in the map for a new name. No return may come
  // between here and the branch that fills it.
  std::shared_ptr<State::Node>& slot = directory->children[upperText(name)];
  if (slot) {
    // DOS creates over an existing entry only when it is a plain, writable file.
    const MemoryFile& existing = slot->file;
    if (slot->directory || existing.readOnly || existing.hidden || existing.system) return ErrorKind::accessDenied;
    if (existing.lockedByOtherProgram) return ErrorKind::sharingViolation;
    // The old bytes have to be counted before they are cleared, or their space would be lost to
    // the drive. The node stays the same, so the entry keeps its spelling and its place in the
    // order.
    State::giveBack(*drive, slot->file.bytes.size());
    slot->file.bytes.clear();
  } else {
    slot = std::make_shared<State::Node>();
    slot->name = std::string(name);
    slot->order = state_->nextOrder++;
  }
  // The new handle is for writing only, so readAt refuses it.
  created = state_->addHandle(state_->directories[handle].drive, slot, OpenAccess::write);
  return ErrorKind::none;
}

// `got` is 0 on each error. Reading at or past the end is no error and also gives 0; with 10
// bytes, an offset of 8 and a size of 4, `got` is 2.
ErrorKind MemoryFileSystem::readAt(FileHandle handle, std::uint64_t offset, void* buffer, std::size_t size,
                                   std::size_t& got) {
  got = 0;
  if (const ErrorKind fault = state_->countCall(MemoryOperation::read); fault != ErrorKind::none) return fault;
  State::Handle* open = state_->findHandle(handle);
  if (open == nullptr) return ErrorKind::otherIo;
  if (const ErrorKind answer = State::driveAnswer(state_->findDrive(open->drive)); answer != ErrorKind::none) {
    return answer;
  }
  if (open->access == OpenAccess::write) return ErrorKind::accessDenied;
  const std::string& bytes = open->node->file.bytes;
  if (offset >= bytes.size()) return ErrorKind::none;
  got = std::min<std::uint64_t>(size, bytes.size() - offset);
  std::memcpy(buffer, bytes.data() + offset, got);
  return ErrorKind::none;
}

// May put fewer bytes than asked and answer diskFull at the same time, so a caller has to look at
// `put` even after an error.
ErrorKind MemoryFileSystem::writeAt(FileHandle handle, std::uint64_t offset, const void* data, std::size_t size,
                                    std::size_t& put) {
  put = 0;
  if (const ErrorKind fault = state_->countCall(MemoryOperation::write); fault != ErrorKind::none) return fault;
  State::Handle* open = state_->findHandle(handle);
  if (open == nullptr) return ErrorKind::otherIo;
  State::Drive* drive = state_->findDrive(open->drive);
  if (const ErrorKind answer = State::driveAnswer(drive); answer != ErrorKind::none) return answer;
  if (open->access == OpenAccess::read) return ErrorKind::accessDenied;
  if (drive->state == ErrorKind::writeProtected) return ErrorKind::writeProtected;

  std::string& bytes = open->node->file.bytes;
  const std::uint64_t oldSize = bytes.size();
  std::uint64_t end = offset + size;
  ErrorKind answer = ErrorKind::none;
  // Only growth costs space; overwriting existing bytes is free. Take 10 old bytes, 5 free, an
  // offset of 12 and a size of 8: the end of 20 needs 10 more, so it is cut to 15 and `put`
  // becomes 3. The gap at bytes 10 and 11 uses space as well. With 2 free, the end would be 12,
  // nothing fits, and the file stays unchanged.
  if (drive->freeBytes && end > oldSize && end - oldSize > *drive->freeBytes) {
    end = oldSize + *drive->freeBytes;
    answer = ErrorKind::diskFull;
    if (end <= offset) return answer;  // not even the first byte fits
  }
  put = end - offset;
  if (end > oldSize) {
    if (drive->freeBytes) *drive->freeBytes -= end - oldSize;
    // Zeroes fill the gap when the offset lies beyond the old end. Resizing must come before the
    // copy, which needs the room.
    bytes.resize(end, '\0');
  }
  std::memcpy(bytes.data() + offset, data, put);
  return answer;
}

// Sets the size either way. Growth is all or nothing, unlike in writeAt: 10 bytes asked to become
// 20 with 5 free answers diskFull and changes neither the file nor the free space. Shrinking gives
// the difference back to the drive.
ErrorKind MemoryFileSystem::truncateFile(FileHandle handle, std::uint64_t size) {
  if (const ErrorKind fault = state_->countCall(MemoryOperation::truncate); fault != ErrorKind::none) return fault;
  State::Handle* open = state_->findHandle(handle);
  if (open == nullptr) return ErrorKind::otherIo;
  State::Drive* drive = state_->findDrive(open->drive);
  if (const ErrorKind answer = State::driveAnswer(drive); answer != ErrorKind::none) return answer;
  if (open->access == OpenAccess::read) return ErrorKind::accessDenied;
  if (drive->state == ErrorKind::writeProtected) return ErrorKind::writeProtected;
  std::string& bytes = open->node->file.bytes;
  if (size > bytes.size()) {
    const std::uint64_t growth = size - bytes.size();
    if (drive->freeBytes && growth > *drive->freeBytes) return ErrorKind::diskFull;
    if (drive->freeBytes) *drive->freeBytes -= growth;
  } else {
    State::giveBack(*drive, bytes.size() - size);
  }
  bytes.resize(size, '\0');
  return ErrorKind::none;
}

ErrorKind MemoryFileSystem::closeFile(FileHandle handle) {
  const ErrorKind fault = state_->countCall(MemoryOperation::close);
  State::Handle* open = state_->findHandle(handle);
  // Copied now because erasing the handle destroys the record that `open` points to. After that,
  // `open` may only be compared with nullptr.
  const char letter = open == nullptr ? '\0' : open->drive;
  // A failed close still gives the handle back, so a test never leaks one.
  if (open != nullptr) state_->handles.erase(handle);
  // A queued fault outranks an unknown handle, and both outrank the drive's state.
  if (fault != ErrorKind::none) return fault;
  if (open == nullptr) return ErrorKind::otherIo;
  return State::driveAnswer(state_->findDrive(letter));
}

// Directories and hidden or system files are reported as fileNotFound, as if the name were absent;
// a read-only file is found but denied.
ErrorKind MemoryFileSystem::deleteFile(DirectoryHandle handle, std::string_view name) {
  State::Drive* drive = nullptr;
  State::Node* directory = nullptr;
  if (const ErrorKind answer = state_->enterDirectory(MemoryOperation::remove, handle, drive, directory);
      answer != ErrorKind::none) {
    return answer;
  }
  if (drive->state == ErrorKind::writeProtected) return ErrorKind::writeProtected;
  if (directory == nullptr) return ErrorKind::pathNotFound;
  const auto found = directory->children.find(upperText(name));
  if (found == directory->children.end() || !State::isOrdinary(found->second.get())) return ErrorKind::fileNotFound;
  const MemoryFile& file = found->second->file;
  if (file.readOnly) return ErrorKind::accessDenied;
  if (file.lockedByOtherProgram) return ErrorKind::sharingViolation;
  // Has to precede the erase, since `file` refers into the node, which the erase frees unless an
  // open handle still holds it.
  State::giveBack(*drive, file.bytes.size());
  directory->children.erase(found);
  return ErrorKind::none;
}

}  // namespace dravolk::testing
