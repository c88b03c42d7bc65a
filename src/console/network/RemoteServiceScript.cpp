/*
 * Builds the single command line that runs a fixed POSIX shell script on a Linux PC to query or
 * drive a service and to stage its files. Command turns a Request into positional arguments in the
 * order the script reads them: $1 is the verb, $2 to $6 follow, and the file names come after.
 * Every word, the script text included, is quoted by ShellCommand and handed to sh -c. The script
 * first picks systemd or an s6 scan folder and then dispatches on the verb. Status answers with
 * one digit on standard output; the other verbs answer through their exit status.
 */
#include "console/network/RemoteServiceScript.h"

#include "console/network/ShellQuote.h"

namespace horalis {
namespace {

// $1 verb, $2 service name, $3 scan folders (one per line), $4 unit text,
// $5 run script, $6 program folder, $7... file names.
// Status prints the state code: 0 unknown, 1 not installed, 2 stopped,
// 3 running, 4 starting. Other verbs say why on standard error.
constexpr const char* Script = R"SH(
verb=$1; name=$2; scans=$3; unit=$4; run=$5; folder=$6
shift 6
unitfile=/etc/systemd/system/$name.service
manager=none; scan=
if [ -d /run/systemd/system ] && command -v systemctl >/dev/null 2>&1; then
  manager=systemd
else
  while IFS= read -r d; do
    if [ -n "$d" ] && [ -p "$d/.s6-svscan/control" ]; then manager=s6; scan=$d; break; fi
  done <<LIST
$scans
LIST
fi
service=$scan/$name
need_manager() {
  if [ "$manager" = none ]; then
    echo "no service manager found: systemd does not run and no s6-svscan runs in a scan folder" >&2
    exit 3
  fi
}
s6_stop_and_remove() {
  [ -d "$service" ] || return 0
  if s6-svok "$service" 2>/dev/null; then s6-svc -wD -T 10000 -d "$service" 2>/dev/null || s6-svc -d "$service"; fi
  rm -rf -- "$scan/.$name.gone" && mv -- "$service" "$scan/.$name.gone" || return 1
  s6-svscanctl -an "$scan" || true
  rm -rf -- "$scan/.$name.gone"
}
case $verb in
status)
  case $manager in
  systemd)
    out=$(systemctl show -p LoadState -p ActiveState -- "$name.service" 2>/dev/null) || { echo 0; exit 0; }
    load=; active=
    while IFS= read -r line; do
      case $line in LoadState=*) load=${line#LoadState=};; ActiveState=*) active=${line#ActiveState=};; esac
    done <<LIST
$out
LIST
    case $load/$active in
    /*|not-found/*) echo 1;;
    */active|*/reloading|*/deactivating) echo 3;;
    */activating) echo 4;;
    *) echo 2;;
    esac;;
  s6)
    if [ ! -d "$service" ]; then echo 1
    elif ! s6-svok "$service" 2>/dev/null; then echo 2
    else
      st=$(s6-svstat -o up,ready,wantedup "$service" 2>/dev/null) || { echo 0; exit 0; }
      set -- $st
      # Readiness means something only where the service reports it.
      if [ "$1" = true ]; then
        if [ "$2" = true ] || [ ! -f "$service/notification-fd" ]; then echo 3; else echo 4; fi
      elif [ "$3" = true ]; then echo 4
      else echo 2; fi
    fi;;
  *) echo 0;;
  esac;;
register)
  need_manager
  if [ "$manager" = systemd ]; then
    { printf '%s' "$unit" > "$unitfile.part" && chmod 644 "$unitfile.part" && mv -f -- "$unitfile.part" "$unitfile" &&
      systemctl daemon-reload && systemctl enable -- "$name.service" >/dev/null 2>&1; } || exit 1
  else
    s6_stop_and_remove || exit 1
    new=$scan/.$name.new
    { rm -rf -- "$new" && mkdir -m 755 -- "$new" && printf '%s' "$run" > "$new/run" && chmod 755 "$new/run" &&
      mv -- "$new" "$service" && s6-svscanctl -a "$scan"; } || exit 1
  fi;;
start)
  need_manager
  if [ "$manager" = systemd ]; then systemctl start --no-block -- "$name.service" || exit 1
  else
    [ -d "$service" ] || { echo "the service is not registered" >&2; exit 1; }
    i=0
    until s6-svok "$service" 2>/dev/null; do
      i=$((i + 1)); [ $i -le 200 ] || { echo "s6 did not take up the service" >&2; exit 4; }
      sleep 0.05
    done
    s6-svc -u "$service" || exit 1
  fi;;
stop)
  need_manager
  if [ "$manager" = systemd ]; then systemctl stop --no-block -- "$name.service" || exit 1
  elif [ -d "$service" ] && s6-svok "$service" 2>/dev/null; then s6-svc -d "$service" || exit 1
  fi;;
remove)
  need_manager
  if [ "$manager" = systemd ]; then
    systemctl disable --now -- "$name.service" >/dev/null 2>&1
    { rm -f -- "$unitfile" && systemctl daemon-reload; } || exit 1
  else
    s6_stop_and_remove || exit 1
  fi;;
prepare)
  { mkdir -p -- "$folder" && chmod 755 -- "$folder"; } || exit 1;;
commit)
  for f; do mv -f -- "$folder/.$f.part" "$folder/$f" || exit 1; done;;
removefiles)
  for f; do rm -f -- "$folder/$f" "$folder/.$f.part" || exit 1; done
  rmdir -- "$folder" 2>/dev/null || true;;
*) echo "unknown verb" >&2; exit 2;;
esac
exit 0
)SH";

// Gives the word the script's case statement matches, so these strings must stay in step with the
// script text: PrepareFolder is "prepare" and RemoveFiles is "removefiles".
const char* VerbName(TRemoteServiceScript::Verb verb) {
    using Verb = TRemoteServiceScript::Verb;
    switch (verb) {
    case Verb::Status:
        return "status";
    case Verb::Register:
        return "register";
    case Verb::Start:
        return "start";
    case Verb::Stop:
        return "stop";
    case Verb::Remove:
        return "remove";
    case Verb::PrepareFolder:
        return "prepare";
    case Verb::Commit:
        return "commit";
    case Verb::RemoveFiles:
        return "removefiles";
    }
    // Only a value outside the enum gets here, and its empty verb hits the script's catch-all,
    // which prints "unknown verb" and exits with 2.
    return "";
}

} // namespace

// Every field is passed even when the verb ignores it, so positions $1 to $6 never shift; an
// unused field goes as an empty quoted word.
std::string TRemoteServiceScript::Command(const Request& request) {
    // The scan folders travel as one argument, one per line, which the script reads back in a
    // here-document loop. For example, {"/run/service", "/service"} becomes
    // "/run/service\n/service\n"; the empty last line is skipped by the loop's -n test.
    std::string scans;
    for (const auto& folder : request.scanFolders)
        scans += folder + "\n";
    // The word after the script becomes $0 inside sh -c, which puts the verb in $1; without it
    // every argument would move down one place.
    std::vector<std::string> words{"sh",
                                   "-c",
                                   Script,
                                   "horalis",
                                   VerbName(request.verb),
                                   request.serviceName,
                                   scans,
                                   request.unitText,
                                   request.runText,
                                   request.folder};
    // The file names become $7 onwards, and the script's shift 6 leaves them as the list that the
    // commit and removefiles loops walk.
    words.insert(words.end(), request.files.begin(), request.files.end());
    return ShellCommand(words);
}

} // namespace horalis
