#!/usr/bin/env bash
# Our mail check against the POP3 servers Debian ships, each on loopback on a port of its own with a
# private configuration, all holding the same 50 messages (bench/pop3_check make-box: 461 octets to
# 2.1 MB, lines that need dot-stuffing, ISO-2022-JP and UTF-8 subjects encoded and raw, a long header,
# an empty body). One row a server:
#   CAPA        its capability names (short), "-" when it answers CAPA with -ERR;
#   pipelined   what our client chose, as a relay between it and the server saw it: the most commands
#               in one write, how many rode behind PASS, and whether TOP was used;
#   count       STAT's count against the 50 delivered;
#   content     what our calls returned (the header buffer and the body) against the messages as
#               delivered, by the library's rule (header cut to the 8 KB buffer, body cut to LIST's
#               size): "right" when every message is as delivered or as the server itself sends it
#               to a plain one-command-at-a-time client (a server that rewrites messages), with the
#               number rewritten and by how much LIST fell short of what RETR brings;
#   check s     our check (the library's calls in the program's order), median of the runs with range;
#   floor s     bench/pop3_floor (every command at once after the greeting, plain) in turn with it;
#               "login first" marks the floor that waits for the login's answers, for servers that
#               drop what is sent behind PASS;
#   ratio       check / floor, medians.
# Then the refusals: servers set to refuse a login for now (Cyrus with Debian's default popminpoll: 1
# refuses a second login within a minute with -ERR [LOGIN-DELAY]) get two checks 10 s apart, each with
# how the library took the answer (refusal kind, the seconds it asks between logins) and whether the
# program's check would show its "エラー" box (it must not: such a refusal is no fault of the user's).
# Then IMAP (imap:// with STARTTLS, imaps:// on a port of its own), a table of its own for Dovecot,
# Cyrus, Courier IMAP and GNU Mailutils imap4d: INBOX with seen, flagged and \Recent messages; our
# check's count against the unseen count a plain IMAP session of its own (bench/imap_flags.py) reads,
# every message's flags read by that session before and after our checks, the login kinds offered, and
# whether the check with "APOP を使用する" ticked gets in (SCRAM-SHA-256 or CRAM-MD5), and the push
# delay: bench/push_delay idling on INBOX while PUSH_RUNS (10) messages are delivered one by one by the
# server's own route, from each delivery to the check having the count the board shows (median, range).
# Each server is set up to tell idling clients at once, as its documentation says: Cyrus with idled,
# Courier with enhanced IDLE (FAM); GNU Mailutils imap4d offers IDLE but says nothing while idling.
# A server that cannot be run here gets a row saying why. Each check runs under `timeout` (a hung
# server costs at most ~40 s); the library's own reply limit (30 s) shows as such.
# Servers installed or unpacked (apt-get download + dpkg-deb -x, since some conflict with the
# installed dovecot-pop3d): Dovecot (installed, POP3 and IMAP), Courier (POP3 and IMAP), Cyrus (POP3
# and IMAP; sasl2-bin for its password database), GNU Mailutils (pop3d and imap4d), popa3d,
# solid-pop3d, perdition in front of Dovecot.
# What needs system users, PAM or fixed paths (/etc/passwd, /etc/shadow, /etc/pam.d, /etc/courier,
# /var/mail, /run/lock) runs in a mount namespace of its own with private files bound over those, so
# nothing in the system changes but the packages installed and empty
# /var/lib/popa3d, /var/lib/solid-pop3d/bulletins and /dev/log (removed at the end when made here).
# A benchmark by hand, not a test. Needs root, network access to Debian's archive (first run).
# Usage: bench/interop.sh [BUILD_DIR] [runs]   (default build/, 5 runs; INTEROP_ONLY=TEXT checks only
# the rows whose name holds TEXT)
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-5}
[[ $EUID == 0 ]] || { echo "run as root" >&2; exit 1; }
source bench/dovecot-conf.sh

cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j2 --target pop3_check pop3_floor push_delay >/dev/null || { echo "build failed" >&2; exit 1; }
check=$(realpath "$build/bench/pop3_check")
floor=$(realpath "$build/bench/pop3_floor")
push_tool=$(realpath "$build/bench/push_delay")

logs=$(realpath "$build")/interop-logs
d=$(mktemp -d /tmp/vellumine-interop-XXXXXX)
chmod 755 "$d"
export D=$d
server_pids=()
made_in_system=()
policy_made=""
cleanup() {
  for pid in "${server_pids[@]}"; do kill -- "-$pid" 2>/dev/null; done
  sleep 0.3
  for pid in "${server_pids[@]}"; do kill -KILL -- "-$pid" 2>/dev/null; done
  stop_dovecot_all
  for p in "${made_in_system[@]}"; do
    if [[ -d $p ]]; then rmdir "$p"; else rm -f "$p"; fi
  done
  [[ -n $policy_made ]] && rm -f /usr/sbin/policy-rc.d
  # The logs are kept beside the build: the servers' own, their syslog, and each comparison.
  rm -rf "$logs"
  mkdir -p "$logs"
  cp "$d"/*.log "$d"/*.txt "$logs/" 2>/dev/null
  rm -rf "$d"
}
trap cleanup EXIT

log() { echo "$*" >&2; }

# ---------------------------------------------------------------------------------------------
# Packages

# Libraries and non-conflicting parts are installed (without starting anything); the servers
# themselves are unpacked under $d/pkg/NAME.
if [[ ! -e /usr/sbin/policy-rc.d ]]; then
  printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
  chmod 755 /usr/sbin/policy-rc.d
  policy_made=1
fi
install_libs=(libcourier-unicode4 libidn12 courier-authlib courier-authdaemon libgsasl18 libical3 libxapian30
  libkyotocabinet16v5 liblockfile1 libmailutils9 libmu-dbm9 libpopt0 libvanessa-adt1 libvanessa-logger0
  libvanessa-socket2 libsasl2-2 libsasl2-modules libwrap0 libjansson4 libclamav12 libzephyr4 libpq5 openssl
  libgamin0 gamin)  # libgamin0: the libfam.so.0 Courier IMAP links; gamin: its gam_server
missing=()
for p in "${install_libs[@]}"; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
if ((${#missing[@]})); then
  log "installing ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" >"$d/apt.log" 2>&1 ||
    { log "apt-get install failed: $(tail -3 "$d/apt.log")"; }
fi
declare -A unpack=(
  [courier]="courier-pop courier-base"
  [cyrus]="cyrus-common cyrus-pop3d cyrus-imapd"
  [mailutils]="mailutils-pop3d mailutils-common"
  [popa3d]="popa3d"
  [solid]="solid-pop3d"
  [perdition]="perdition"
  [courierimap]="courier-imap courier-base"
  [mailutilsimap]="mailutils-imap4d mailutils-common"
  [sasl]="sasl2-bin"
)
declare -A unpacked
mkdir -p "$d/debs"
for name in "${!unpack[@]}"; do
  ok=1
  for p in ${unpack[$name]}; do
    f=$(cd "$d/debs" && ls "${p}"_*.deb 2>/dev/null | head -1)
    if [[ -z $f ]]; then
      (cd "$d/debs" && apt-get download "$p" >>"$d/download.log" 2>&1)
      f=$(cd "$d/debs" && ls "${p}"_*.deb 2>/dev/null | head -1)
    fi
    if [[ -z $f ]]; then ok=""; break; fi
    mkdir -p "$d/pkg/$name"
    dpkg-deb -x "$d/debs/$f" "$d/pkg/$name" || ok=""
  done
  [[ -n $ok ]] && unpacked[$name]=1
done
couriertcpd=$d/pkg/courier/usr/sbin/couriertcpd

# ---------------------------------------------------------------------------------------------
# The mailbox and the accounts

"$check" make-box "$d/box" || { log "could not make the mailbox"; exit 1; }
count=$(ls "$d/box" | wc -l)
box_octets=$(cat "$d"/box/*.eml | wc -c)
user_uid=3901
# fill_maildir DIR: the messages into DIR/new (with tmp and cur), in order of name and time, with
# LF line ends as Maildir keeps them (servers send CR LF).
fill_maildir() {
  mkdir -p "$1/new" "$1/cur" "$1/tmp"
  local n=0 f
  for f in "$d"/box/*.eml; do
    n=$((n + 1))
    tr -d '\r' <"$f" >"$1/new/$((1700000000 + n)).M${n}P1.interop"
    touch -d "@$((1700000000 + n))" "$1/new/$((1700000000 + n)).M${n}P1.interop"
  done
  chown -R "$user_uid:$user_uid" "$1"
}
# mbox: "From " lines between the messages, LF line ends (servers add the CR).
fill_mbox() {
  local f
  : >"$1"
  for f in "$d"/box/*.eml; do
    printf 'From bench@example.org Tue Dec  8 09:30:00 2026\n' >>"$1"
    tr -d '\r' <"$f" >>"$1"
    printf '\n' >>"$1"
  done
  chown "$user_uid:$user_uid" "$1"
  chmod 600 "$1"
}

# Private system files for the namespace: the mailbox user "box" (password "pw") and the users the
# servers switch to.
mkdir -p "$d/etc" "$d/home/box" "$d/mail" "$d/empty" "$d/lock/subsys/mail"
chmod 755 "$d/home" "$d/empty"
chmod 1777 "$d/mail" "$d/lock" "$d/lock/subsys/mail"
chown "$user_uid:$user_uid" "$d/home/box"
cp /etc/passwd /etc/group "$d/etc/"
cp /etc/shadow "$d/etc/shadow"
cat >>"$d/etc/passwd" <<EOF
box:x:$user_uid:$user_uid:Interop box:$d/home/box:/bin/sh
popa3d:x:3902:3902::$d/empty:/usr/sbin/nologin
cyrus:x:3903:8::$d/srv/cyrus:/usr/sbin/nologin
perdition:x:3904:3904::$d/empty:/usr/sbin/nologin
courier:x:3905:3905::$d/empty:/usr/sbin/nologin
spop3d:x:3906:3906::$d/empty:/usr/sbin/nologin
EOF
cat >>"$d/etc/group" <<EOF
box:x:$user_uid:
popa3d:x:3902:
perdition:x:3904:
courier:x:3905:
spop3d:x:3906:
EOF
echo "box:$(openssl passwd -6 pw):20000:0:99999:7:::" >>"$d/etc/shadow"
cp -a /etc/pam.d "$d/etc/pam.d"
for name in courier popa3d solid; do
  [[ -d $d/pkg/$name/etc/pam.d ]] && cp "$d/pkg/$name"/etc/pam.d/* "$d/etc/pam.d/"
done
mkdir -p "$d/etc/courier"
[[ -d /var/lib/popa3d ]] || { mkdir -p /var/lib/popa3d && made_in_system+=(/var/lib/popa3d); }
# solid-pop3d reads its bulletins from a fixed folder and gives up without it: an empty one.
if [[ ! -d /var/lib/solid-pop3d ]]; then
  mkdir -p /var/lib/solid-pop3d/bulletins && made_in_system+=(/var/lib/solid-pop3d/bulletins /var/lib/solid-pop3d)
fi
# Servers log through syslog: a catcher of our own on $d/log.sock, bound over /dev/log (an empty file
# is made there as the mount point when the system has no syslog).
[[ -e /dev/log ]] || { touch /dev/log && made_in_system+=(/dev/log); }
cat >"$d/syslog.py" <<'EOF'
import os, socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind(sys.argv[1])
os.chmod(sys.argv[1], 0o666)
with open(sys.argv[2], "ab", buffering=0) as f:
    while True:
        f.write(s.recv(65536) + b"\n")
EOF

# "${private[@]}" CMD...: runs CMD in a mount namespace with the private files bound over the system's.
cat >"$d/private.sh" <<'EOF'
set -e
mount --bind "$D/etc/passwd" /etc/passwd
mount --bind "$D/etc/shadow" /etc/shadow
mount --bind "$D/etc/group" /etc/group
mount --bind "$D/etc/pam.d" /etc/pam.d
mount --bind "$D/mail" /var/mail
mount --bind "$D/lock" /run/lock
mount --bind "$D/empty" /var/lib/popa3d
if [[ -d /etc/courier ]]; then mount --bind "$D/etc/courier" /etc/courier; fi
if [[ -S $D/log.sock ]]; then mount --bind "$D/log.sock" /dev/log; fi
exec "$@"
EOF
private=(unshare -m -- bash "$d/private.sh")
# serve NAME CMD...: starts a server in its own process group, noting its id for the end.
serve() {
  local name=$1
  shift
  setsid "$@" >>"$d/$name.log" 2>&1 &
  server_pids+=($!)
}
# wait_port PORT: whether something listens there within 10 s.
wait_port() {
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

serve syslog /usr/bin/python3 "$d/syslog.py" "$d/log.sock" "$d/syslog.txt"
for _ in $(seq 50); do [[ -S $d/log.sock ]] && break; sleep 0.1; done

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 \
  -addext "subjectAltName=IP:127.0.0.1,DNS:localhost" -keyout "$d/key.pem" -out "$d/cert.pem" 2>/dev/null
chmod 644 "$d/key.pem"

# Rows: name → "server-for-our-check|floor-port|user|capa-port|extra check options", or a reason why not.
declare -A row why refusal_row
order=()
refusal_order=()
add_row() { order+=("$1"); row[$1]=$2; }
no_row() { order+=("$1"); why[$1]=$2; }
# Refusal rows: name → "server|user", or a reason why not (in why, as above).
add_refusal_row() { refusal_order+=("$1"); refusal_row[$1]=$2; }
no_refusal_row() { refusal_order+=("$1"); why[$1]=$2; }

# ---------------------------------------------------------------------------------------------
# The servers

dovecot_pids=()
stop_dovecot_all() {
  for pid in "${dovecot_pids[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  dovecot_pids=()
}
# start_private_dovecot NAME SSL: plain port (STLS offered when SSL is yes) and, with SSL, pop3s.
start_private_dovecot() {
  local name=$1 ssl=$2 dir=$d/srv/$1 plain tls listeners ssl_conf="ssl = no"
  mkdir -p "$dir/home/box"
  chmod 755 "$d/srv" "$dir" "$dir/home"
  fill_maildir "$dir/home/box/Maildir"
  chown "$user_uid:$user_uid" "$dir/home/box"
  echo "box:{PLAIN}pw:$user_uid:$user_uid::$dir/home/box::" >"$dir/passwd"
  plain=$(free_port)
  tls=0
  [[ $ssl == yes ]] && tls=$(free_port)
  listeners="inet_listener pop3 {
    address = 127.0.0.1
    port = $plain
  }
  inet_listener pop3s {
    address = 127.0.0.1
    port = $tls
    ssl = yes
  }"
  [[ $ssl == yes ]] && ssl_conf="ssl = yes
ssl_cert = <$d/cert.pem
ssl_key = <$d/key.pem
ssl_dh = </usr/share/dovecot/dh.pem"
  dovecot_conf "$dir" "$listeners" "$ssl_conf"
  dovecot -F -c "$dir/dovecot.conf" >>"$d/$name.log" 2>&1 &
  dovecot_pids+=($!)
  wait_port "$plain" || return 1
  dports="$plain $tls"
}

dovecot_version=$(dovecot --version 2>/dev/null | cut -d' ' -f1)
if ! command -v dovecot >/dev/null; then
  no_row "Dovecot" "dovecot-pop3d is not installed (scripts/install-deps.sh test)"
elif start_private_dovecot dovecot-plain no && read -r dplain _ <<<"$dports" &&
  start_private_dovecot dovecot-tls yes && read -r dstls dpop3s <<<"$dports"; then
  add_row "Dovecot $dovecot_version plain" "127.0.0.1:$dplain|$dplain|box|$dplain|"
  add_row "Dovecot $dovecot_version STLS" "127.0.0.1:$dstls|$dplain|box|$dstls|--ca $d/cert.pem"
  add_row "Dovecot $dovecot_version pop3s" "pop3s://127.0.0.1:$dpop3s|$dplain|box|$dstls|--ca $d/cert.pem"
else
  no_row "Dovecot" "did not start: $(tail -2 "$d"/dovecot-*.log "$d"/srv/dovecot-*/dovecot.log 2>/dev/null | tr '\n' ' ')"
fi

version_of() { dpkg-deb -f "$(ls "$d/debs/$1"_*.deb | head -1)" Version 2>/dev/null | sed 's/^[0-9]*://; s/[-+].*//'; }

# GNU Mailutils pop3d: virtual domain users from a passwd-like file; the user logs in as box@example.org.
if [[ -n ${unpacked[mailutils]:-} ]]; then
  dir=$d/srv/mailutils
  mkdir -p "$dir/vdom" "$dir/home/box"
  fill_maildir "$dir/home/box/INBOX"
  chown "$user_uid:$user_uid" "$dir/home/box"
  echo "box:$(openssl passwd -1 pw):$user_uid:$user_uid::$dir/home/box:/bin/sh" >"$dir/vdom/example.org"
  port=$(free_port)
  cat >"$dir/pop3d.conf" <<EOF
logging { syslog false; };
auth { authorization virtdomain; authentication generic; };
virtdomain { passwd-dir "$dir/vdom"; };
server 127.0.0.1:$port { };
EOF
  serve mailutils "${private[@]}" "$d/pkg/mailutils/usr/sbin/pop3d" --config-file="$dir/pop3d.conf" --daemon --foreground
  if wait_port "$port"; then
    add_row "GNU Mailutils pop3d $(version_of mailutils-pop3d)" "127.0.0.1:$port|$port|box@example.org|$port|"
  else
    no_row "GNU Mailutils pop3d" "did not start: $(tail -2 "$d/mailutils.log" | tr '\n' ' ')"
  fi
else
  no_row "GNU Mailutils pop3d" "could not be downloaded/unpacked (see $logs/download.log)"
fi

# Courier: authdaemond (PAM against the private passwd/shadow), then couriertcpd → courierpop3login →
# courierpop3d on the user's ~/Maildir-courier, as its own start script runs them.
if [[ -n ${unpacked[courier]:-} && -x /usr/lib/courier/courier-authlib/authdaemond ]]; then
  dir=$d/srv/courier
  mkdir -p "$dir/authdaemon"
  chmod 755 "$d/srv" "$dir" "$dir/authdaemon"
  fill_maildir "$d/home/box/Maildir-courier"
  cat >"$d/etc/courier/authdaemonrc" <<EOF
authmodulelist="authpam"
daemons=2
authdaemonvar=$dir/authdaemon
DEBUG_LOGIN=0
DEFAULTOPTIONS=""
LOGGEROPTS=""
EOF
  serve courier-auth "${private[@]}" bash -c "set -a; . /etc/courier/authdaemonrc; exec /usr/lib/courier/courier-authlib/authdaemond"
  port=$(free_port)
  serve courier "${private[@]}" bash -c "set -a; . '$d/pkg/courier/etc/courier/pop3d'; PORT=$port; MAILDIRPATH=Maildir-courier;
    export LD_LIBRARY_PATH='$d/pkg/courier/usr/lib/courier'
    exec '$couriertcpd' -address=127.0.0.1 -maxprocs=10 -maxperip=10 -nodnslookup -noidentlookup -stderr='$d/courier-tcpd.log' $port \
      '$d/pkg/courier/usr/lib/courier/courier/courierpop3login' '$d/pkg/courier/usr/lib/courier/courier/courierpop3d' Maildir-courier"
  if wait_port "$port"; then
    add_row "Courier $(version_of courier-pop)" "127.0.0.1:$port|$port|box|$port|"
  else
    no_row "Courier" "did not start: $(tail -2 "$d/courier.log" | tr '\n' ' ')"
  fi
else
  no_row "Courier" "could not be installed/unpacked (see $logs/download.log, $logs/apt.log)"
fi

# Cyrus: master with a private imapd.conf and cyrus.conf (POP3, IMAP for the admin, LMTP for
# delivery); any password is taken (SASL's alwaystrue check); the mailbox made over IMAP by the
# admin, the messages delivered through LMTP. The timed row logs in without a pause (popminpoll: 0);
# a second POP3 service on the same store keeps Debian's default popminpoll: 1, for the refusal row,
# with a mailbox of its own ("late", empty) that no other row logs in to.
if [[ -n ${unpacked[cyrus]:-} ]]; then
  dir=$d/srv/cyrus
  cyr=$d/pkg/cyrus/usr/lib/cyrus/bin
  mkdir -p "$dir/conf/proc" "$dir/conf/socket" "$dir/conf/db" "$dir/spool"
  port=$(free_port)
  imap=$(free_port)
  minpoll=$(free_port)
  cat >"$dir/imapd.conf" <<EOF
configdirectory: $dir/conf
partition-default: $dir/spool
admins: cyrus
allowplaintext: yes
sasl_pwcheck_method: alwaystrue
sasl_mech_list: PLAIN LOGIN
unixhierarchysep: no
lmtpsocket: $dir/conf/socket/lmtp
idlesocket: $dir/conf/socket/idle
notifysocket: $dir/conf/socket/notify
syslog_prefix: interop-cyrus
popminpoll: 0
EOF
  sed 's/^popminpoll: 0$/popminpoll: 1/' "$dir/imapd.conf" >"$dir/imapd-minpoll.conf"
  # The IMAP rows' services offer TLS (STARTTLS, and 993's kind on a port of its own); the POP3 ones
  # above stay without, as their rows expect.
  { cat "$dir/imapd.conf"; printf 'tls_server_cert: %s\ntls_server_key: %s\n' "$d/cert.pem" "$d/key.pem"; } >"$dir/imapd-tls.conf"
  # There the passwords are checked against a SASL database of plain ones (ibox: pw), so that the
  # mechanisms that keep the password on the client's side (CRAM-MD5, SCRAM-SHA-256) can be offered.
  if [[ -n ${unpacked[sasl]:-} ]] && echo pw | "$d/pkg/sasl/usr/sbin/saslpasswd2" -f "$dir/sasldb2" -c -p ibox 2>>"$d/cyrus.log"; then
    sed -i -e 's/^sasl_pwcheck_method: .*/sasl_pwcheck_method: auxprop/' \
      -e 's/^sasl_mech_list: .*/sasl_mech_list: PLAIN LOGIN CRAM-MD5 SCRAM-SHA-256/' "$dir/imapd-tls.conf"
    printf 'sasl_auxprop_plugin: sasldb\nsasl_sasldb_path: %s\n' "$dir/sasldb2" >>"$dir/imapd-tls.conf"
  fi
  cyrus_imap=$(free_port)
  cyrus_imaps=$(free_port)
  # idled (in Debian's cyrus.conf, commented out) tells an idling imapd of a change at once; without
  # it imapd looks at the mailbox every imapidlepoll (60 s).
  cat >"$dir/cyrus.conf" <<EOF
START {
  recover cmd="$cyr/ctl_cyrusdb -C $dir/imapd.conf -r"
}
SERVICES {
  pop3 cmd="$cyr/pop3d -C $dir/imapd.conf" listen="127.0.0.1:$port" prefork=1
  pop3minpoll cmd="$cyr/pop3d -C $dir/imapd-minpoll.conf" listen="127.0.0.1:$minpoll" prefork=0
  imap cmd="$cyr/imapd -C $dir/imapd.conf" listen="127.0.0.1:$imap" prefork=0
  imaptls cmd="$cyr/imapd -C $dir/imapd-tls.conf" listen="127.0.0.1:$cyrus_imap" prefork=0
  imaps cmd="$cyr/imapd -s -C $dir/imapd-tls.conf" listen="127.0.0.1:$cyrus_imaps" prefork=0
  lmtpunix cmd="$cyr/lmtpd -C $dir/imapd.conf" listen="$dir/conf/socket/lmtp" prefork=0
}
DAEMON {
  idled cmd="$cyr/idled -C $dir/imapd.conf"
}
EVENTS {
}
EOF
  chown -R 3903:8 "$dir"
  chmod 755 "$d/srv"
  serve cyrus "${private[@]}" env LD_LIBRARY_PATH="$d/pkg/cyrus/usr/lib/x86_64-linux-gnu" \
    "$cyr/master" -C "$dir/imapd.conf" -M "$dir/cyrus.conf" -p "$dir/master.pid"
  if wait_port "$port" && wait_port "$imap"; then
    # The mailbox, then each message through LMTP.
    said=$( {
      exec 3<>"/dev/tcp/127.0.0.1/$imap"
      read -r -t 10 _ <&3
      printf 'a LOGIN cyrus x\r\nb CREATE user.box\r\nd CREATE user.late\r\ne CREATE user.ibox\r\nc LOGOUT\r\n' >&3
      timeout 10 cat <&3
    } 2>&1)
    made=$(grep -c '^b OK' <<<"$said")
    late=$(grep -c '^d OK' <<<"$said")
    cyrus_ibox=$(grep -c '^e OK' <<<"$said")
    delivered=0
    for f in "$d"/box/*.eml; do
      "${private[@]}" env LD_LIBRARY_PATH="$d/pkg/cyrus/usr/lib/x86_64-linux-gnu" \
        "$cyr/deliver" -C "$dir/imapd.conf" box <"$f" >>"$d/cyrus.log" 2>&1 && delivered=$((delivered + 1))
    done
    if [[ $late == 1 ]] && wait_port "$minpoll"; then
      add_refusal_row "Cyrus $(version_of cyrus-pop3d) popminpoll: 1" "127.0.0.1:$minpoll|late"
    else
      no_refusal_row "Cyrus popminpoll: 1" "its mailbox or its service did not come up: $(grep interop-cyrus "$d/syslog.txt" | tail -2 | tr '\n' ' ')"
    fi
    if [[ $made == 1 && $delivered == "$count" ]]; then
      add_row "Cyrus $(version_of cyrus-pop3d)" "127.0.0.1:$port|$port|box|$port|"
    else
      no_row "Cyrus" "started, but the mailbox could not be filled (created: $made, delivered $delivered of $count): $( (tail -2 "$d/cyrus.log"; grep interop-cyrus "$d/syslog.txt" | tail -2) | tr '\n' ' ')"
    fi
  else
    no_row "Cyrus" "did not start: $( (tail -2 "$d/cyrus.log"; grep interop-cyrus "$d/syslog.txt" | tail -2) | tr '\n' ' ')"
    no_refusal_row "Cyrus popminpoll: 1" "Cyrus did not start"
  fi
else
  no_row "Cyrus" "could not be downloaded/unpacked (see $logs/download.log)"
  no_refusal_row "Cyrus popminpoll: 1" "could not be downloaded/unpacked (see $logs/download.log)"
fi

# popa3d and solid-pop3d: run from an inetd-style listener (couriertcpd) as their packages intend.
# serve_inetd KEY NAME PACKAGE COMMAND...: serves COMMAND on a free port and adds its row.
serve_inetd() {
  local key=$1 name=$2 package=$3
  shift 3
  if [[ -n ${unpacked[$key]:-} && -x $couriertcpd ]]; then
    port=$(free_port)
    serve "$key" "${private[@]}" "$couriertcpd" -address=127.0.0.1 -maxprocs=10 -maxperip=10 -nodnslookup -noidentlookup \
      -stderr="$d/$key-tcpd.log" "$port" "$@"
    if wait_port "$port"; then
      add_row "$name $(version_of "$package")" "127.0.0.1:$port|$port|box|$port|"
    else
      no_row "$name" "did not start: $(tail -2 "$d/$key.log" | tr '\n' ' ')"
    fi
  else
    no_row "$name" "could not be downloaded/unpacked (see $logs/download.log)"
  fi
}
# popa3d on mbox /var/mail/box; solid-pop3d on the user's ~/Maildir-solid.
[[ -n ${unpacked[popa3d]:-} ]] && fill_mbox "$d/mail/box"
serve_inetd popa3d popa3d popa3d "$d/pkg/popa3d/usr/sbin/popa3d"
[[ -n ${unpacked[solid]:-} ]] && fill_maildir "$d/home/box/Maildir-solid"
serve_inetd solid solid-pop3d solid-pop3d "$d/pkg/solid/usr/sbin/solid-pop3d" -t maildir -n Maildir-solid

# perdition: a POP3 proxy in front of the plain Dovecot (no user lookup: every user to that server).
if [[ -n ${unpacked[perdition]:-} && -n ${dplain:-} ]]; then
  port=$(free_port)
  serve perdition "${private[@]}" env LD_LIBRARY_PATH="$d/pkg/perdition/usr/lib/x86_64-linux-gnu" \
    "$d/pkg/perdition/usr/sbin/perdition.pop3" --no_daemon --protocol POP3 --bind_address 127.0.0.1 \
    --listen_port "$port" --outgoing_server "127.0.0.1:$dplain" --no_lookup --ssl_mode none \
    --pid_file "$d/perdition.pid" --log_facility - --config_file /dev/null \
    --map_library "$d/pkg/perdition/usr/lib/x86_64-linux-gnu/libperditiondb_gdbm.so.0"
  if wait_port "$port"; then
    add_row "perdition $(version_of perdition) → Dovecot" "127.0.0.1:$port|$port|box|$port|"
  else
    no_row "perdition → Dovecot" "did not start: $(tail -2 "$d/perdition.log" | tr '\n' ' ')"
  fi
else
  no_row "perdition → Dovecot" "could not be downloaded/unpacked, or no Dovecot behind it"
fi

# ---------------------------------------------------------------------------------------------
# The IMAP servers

# Each holds an INBOX of its own for user box (Cyrus: ibox): messages 1–24 of the mailbox, then
# flags set over IMAP (\Seen on every third, \Flagged on every fourth, \Answered on every fifth,
# \Draft on 7), then 25–28 delivered unseen, which keep \Recent: 20 unseen of 28.
imap_first=24
imap_last=28
imap_marks='\Seen=3,6,9,12,15,18,21,24;\Flagged=4,8,12,16,20,24;\Answered=5,10,15,20;\Draft=7'
imap_unseen=20
flags_tool=(python3 "$PWD/bench/imap_flags.py")
# IMAP rows: name → "server|user|reader port|reader mode (''|starttls|tls)|extra check options";
# imap_deliver: name → a command that delivers the message file given as its last word into that
# INBOX (for the push delay: push_delay below); imap_push_note: name → what the server does about
# IDLE clients, shown beside a push delay that could not be had.
declare -A imap_row imap_deliver imap_push_note
imap_order=()
add_imap_row() { imap_order+=("$1"); imap_row[$1]=$2; imap_deliver[$1]=$3; }
no_imap_row() { imap_order+=("$1"); why[$1]=$2; }
# maildir_deliver DIR FILE: the message FILE into the Maildir DIR's new/, with LF line ends, as a
# delivery agent does it: written in tmp/, renamed into new/. Nothing else in the Maildir is touched:
# a server watching it (Courier through FAM) takes every changed file for news.
maildir_deliver() {
  local name
  if [[ ! -d $1/new || ! -d $1/cur || ! -d $1/tmp ]]; then
    mkdir -p "$1/new" "$1/cur" "$1/tmp" && chown "$user_uid:$user_uid" "$1" "$1/new" "$1/cur" "$1/tmp" || return 1
  fi
  name="$(date +%s%N).P$$.imap"
  tr -d '\r' <"$2" >"$1/tmp/$name" && chown "$user_uid:$user_uid" "$1/tmp/$name" && mv "$1/tmp/$name" "$1/new/$name"
}
# imap_fill NAME DELIVER PORT USER MODE: the first messages through DELIVER (a command taking a
# file), the flags set, the rest delivered; whether all went.
imap_fill() {
  local name=$1 deliver=$2 port=$3 user=$4 mode=$5 n
  for n in $(seq 1 "$imap_first"); do $deliver "$d/box/$(printf %02d "$n").eml" || return 1; done
  "${flags_tool[@]}" mark 127.0.0.1 "$port" "$user" pw "$imap_marks" $mode 2>>"$d/imap-$name.log" || return 1
  for n in $(seq $((imap_first + 1)) "$imap_last"); do $deliver "$d/box/$(printf %02d "$n").eml" || return 1; done
}

# Dovecot IMAP: one instance, STARTTLS on the IMAP port and TLS on a second (993's kind); PLAIN,
# LOGIN, CRAM-MD5 and SCRAM-SHA-256 on a passwd-file of plain passwords.
if ! command -v dovecot >/dev/null || [[ ! -e /usr/lib/dovecot/imap ]]; then
  no_imap_row "Dovecot IMAP" "dovecot-imapd is not installed (scripts/install-deps.sh test)"
else
  dir=$d/srv/dovecot-imap
  mkdir -p "$dir/home/box"
  chmod 755 "$d/srv" "$dir" "$dir/home"
  chown "$user_uid:$user_uid" "$dir/home/box"
  echo "box:{PLAIN}pw:$user_uid:$user_uid::$dir/home/box::" >"$dir/passwd"
  dimap=$(free_port)
  dimaps=$(free_port)
  dovecot_conf "$dir" "inet_listener imap {
    address = 127.0.0.1
    port = $dimap
  }
  inet_listener imaps {
    address = 127.0.0.1
    port = $dimaps
    ssl = yes
  }" "ssl = yes
ssl_cert = <$d/cert.pem
ssl_key = <$d/key.pem
ssl_dh = </usr/share/dovecot/dh.pem" imap
  dovecot -F -c "$dir/dovecot.conf" >>"$d/dovecot-imap.log" 2>&1 &
  dovecot_pids+=($!)
  dovecot_imap_deliver="maildir_deliver $dir/home/box/Maildir"
  if ! wait_port "$dimap"; then
    no_imap_row "Dovecot IMAP" "did not start: $(tail -2 "$dir/dovecot.log" | tr '\n' ' ')"
  elif ! imap_fill dovecot "$dovecot_imap_deliver" "$dimap" box starttls; then
    no_imap_row "Dovecot IMAP" "its INBOX could not be filled: $(tail -2 "$d/imap-dovecot.log" | tr '\n' ' ')"
  else
    add_imap_row "Dovecot $dovecot_version IMAP STARTTLS" "imap://127.0.0.1:$dimap|box|$dimap|starttls|--ca $d/cert.pem" "$dovecot_imap_deliver"
    add_imap_row "Dovecot $dovecot_version IMAP imaps" "imaps://127.0.0.1:$dimaps|box|$dimaps|tls|--ca $d/cert.pem" "$dovecot_imap_deliver"
  fi
fi

# Cyrus IMAP: the services started with its POP3 ones above (imaptls: STARTTLS; imaps: TLS from the
# start), the mailbox user.ibox, delivered to with its own deliver (LMTP).
if [[ -n ${cyrus_ibox:-} && $cyrus_ibox == 1 ]]; then
  cyrus_deliver() {
    "${private[@]}" env LD_LIBRARY_PATH="$d/pkg/cyrus/usr/lib/x86_64-linux-gnu" \
      "$d/pkg/cyrus/usr/lib/cyrus/bin/deliver" -C "$d/srv/cyrus/imapd.conf" ibox <"$1" >>"$d/cyrus.log" 2>&1
  }
  if ! wait_port "$cyrus_imap" || ! wait_port "$cyrus_imaps"; then
    no_imap_row "Cyrus IMAP" "its TLS services did not start: $(grep interop-cyrus "$d/syslog.txt" | tail -2 | tr '\n' ' ')"
  elif ! imap_fill cyrus cyrus_deliver "$cyrus_imap" ibox starttls; then
    no_imap_row "Cyrus IMAP" "its INBOX could not be filled: $( (tail -2 "$d/imap-cyrus.log"; grep interop-cyrus "$d/syslog.txt" | tail -2) | tr '\n' ' ')"
  else
    add_imap_row "Cyrus $(version_of cyrus-imapd) IMAP STARTTLS" "imap://127.0.0.1:$cyrus_imap|ibox|$cyrus_imap|starttls|--ca $d/cert.pem" cyrus_deliver
    add_imap_row "Cyrus $(version_of cyrus-imapd) IMAP imaps" "imaps://127.0.0.1:$cyrus_imaps|ibox|$cyrus_imaps|tls|--ca $d/cert.pem" cyrus_deliver
    imap_push_note["Cyrus $(version_of cyrus-imapd) IMAP imaps"]="Cyrus tells idling clients through idled; is it running (syslog.txt)?"
  fi
else
  no_imap_row "Cyrus IMAP" "Cyrus did not start, or its mailbox user.ibox could not be made (see the Cyrus row)"
fi

# Courier IMAP: imaplogin → imapd on ~/Maildir-courier-imap behind couriertcpd (authdaemond as for
# its POP3 row), STARTTLS through couriertls on one port, couriertls from the start on another.
# IMAP_ENHANCEDIDLE=1 (with Debian's IMAP_USELOCKS=1): a change reaches idling clients at once through
# FAM (gamin's gam_server); without it imapd looks at the mailbox every IMAP_IDLE_TIMEOUT (60 s).
if [[ -n ${unpacked[courierimap]:-} && -x /usr/lib/courier/courier-authlib/authdaemond ]]; then
  ci=$d/pkg/courierimap
  # couriertls reads it as an unprivileged user: readable to all, as key.pem (made for this run only).
  cat "$d/key.pem" "$d/cert.pem" >"$d/courier-imap.pem"
  chmod 644 "$d/courier-imap.pem"
  cimap=$(free_port)
  cimaps=$(free_port)
  courier_env="set -a; . '$ci/etc/courier/imapd'; . '$ci/etc/courier/imapd-ssl'; MAILDIRPATH=Maildir-courier-imap;
    COURIERTLS='$ci/usr/bin/couriertls'; TLS_CERTFILE='$d/courier-imap.pem'; TLS_DHPARAMS='$d/courier-dh.pem';
    TLS_CACHEFILE=''; TLS_TRUSTCERTS=/etc/ssl/certs/ca-certificates.crt;
    IMAP_SHAREDINDEXFILE='$d/empty/index'; IMAP_ENHANCEDIDLE=1; export LD_LIBRARY_PATH='$ci/usr/lib/courier'"
  openssl dhparam -dsaparam -out "$d/courier-dh.pem" 2048 2>/dev/null
  if [[ -z ${unpacked[courier]:-} ]]; then
    # authdaemond as the POP3 row starts it, when that row could not.
    mkdir -p "$d/srv/courier/authdaemon"
    cat >"$d/etc/courier/authdaemonrc" <<EOF2
authmodulelist="authpam"
daemons=2
authdaemonvar=$d/srv/courier/authdaemon
DEBUG_LOGIN=0
DEFAULTOPTIONS=""
LOGGEROPTS=""
EOF2
    serve courier-auth "${private[@]}" bash -c "set -a; . /etc/courier/authdaemonrc; exec /usr/lib/courier/courier-authlib/authdaemond"
  fi
  serve courier-imap "${private[@]}" bash -c "$courier_env; IMAP_STARTTLS=YES
    exec '$ci/usr/sbin/couriertcpd' -address=127.0.0.1 -maxprocs=10 -maxperip=10 -nodnslookup -noidentlookup \
      -stderr='$d/courier-imap-tcpd.log' $cimap '$ci/usr/lib/courier/courier/imaplogin' '$ci/usr/bin/imapd' Maildir-courier-imap"
  serve courier-imaps "${private[@]}" bash -c "$courier_env; IMAP_TLS=1
    exec '$ci/usr/sbin/couriertcpd' -address=127.0.0.1 -maxprocs=10 -maxperip=10 -nodnslookup -noidentlookup \
      -stderr='$d/courier-imaps-tcpd.log' $cimaps '$ci/usr/bin/couriertls' -server -tcpd \
      '$ci/usr/lib/courier/courier/imaplogin' '$ci/usr/bin/imapd' Maildir-courier-imap"
  courier_imap_deliver="maildir_deliver $d/home/box/Maildir-courier-imap"
  if ! wait_port "$cimap"; then
    no_imap_row "Courier IMAP" "did not start: $(tail -2 "$d/courier-imap.log" "$d/courier-imap-tcpd.log" | tr '\n' ' ')"
  elif ! imap_fill courier "$courier_imap_deliver" "$cimap" box starttls; then
    no_imap_row "Courier IMAP" "its INBOX could not be filled: $( (tail -2 "$d/imap-courier.log"; tail -2 "$d/courier-imap-tcpd.log") | tr '\n' ' ')"
  else
    add_imap_row "Courier IMAP $(version_of courier-imap) STARTTLS" "imap://127.0.0.1:$cimap|box|$cimap|starttls|--ca $d/cert.pem" "$courier_imap_deliver"
    if wait_port "$cimaps"; then
      add_imap_row "Courier IMAP $(version_of courier-imap) imaps" "imaps://127.0.0.1:$cimaps|box|$cimaps|tls|--ca $d/cert.pem" "$courier_imap_deliver"
      imap_push_note["Courier IMAP $(version_of courier-imap) imaps"]="Courier's enhanced IDLE needs gam_server (package gamin)"
    else
      no_imap_row "Courier IMAP imaps" "did not start: $(tail -2 "$d/courier-imaps.log" | tr '\n' ' ')"
    fi
  fi
else
  no_imap_row "Courier IMAP" "could not be installed/unpacked (see $logs/download.log, $logs/apt.log)"
fi

# GNU Mailutils imap4d: virtual domain users as for its pop3d (box@example.org), its INBOX a Maildir,
# STARTTLS on one server block and TLS from the start on another.
if [[ -n ${unpacked[mailutilsimap]:-} ]]; then
  dir=$d/srv/mailutils-imap
  mkdir -p "$dir/vdom" "$dir/home/box"
  chmod 755 "$d/srv" "$dir" "$dir/home"
  chown "$user_uid:$user_uid" "$dir/home/box"
  echo "box:$(openssl passwd -1 pw):$user_uid:$user_uid::$dir/home/box:/bin/sh" >"$dir/vdom/example.org"
  # The plain passwords its SASL mechanisms that keep the password here (CRAM-MD5, SCRAM) check against.
  printf 'box@example.org\tpw\n' >"$dir/cram-passwd"
  chmod 600 "$dir/cram-passwd"
  mimap=$(free_port)
  mimaps=$(free_port)
  cat >"$dir/imap4d.conf" <<EOF2
logging { syslog false; };
auth { authorization virtdomain; authentication generic; };
virtdomain { passwd-dir "$dir/vdom"; };
mailbox { mailbox-type "maildir"; };
tls-file-checks { key-file none; cert-file none; ca-file none; };
tls { ssl-certificate-file "$d/cert.pem"; ssl-key-file "$d/key.pem"; };
gsasl { cram-passwd "$dir/cram-passwd"; };
server 127.0.0.1:$mimap { tls-mode ondemand; };
server 127.0.0.1:$mimaps { tls-mode connection; };
EOF2
  mailutils_deliver="maildir_deliver $dir/home/box/INBOX"
  mkdir -p "$dir/home/box/INBOX/new" "$dir/home/box/INBOX/cur" "$dir/home/box/INBOX/tmp"
  chown -R "$user_uid:$user_uid" "$dir/home/box"
  serve mailutils-imap "${private[@]}" "$d/pkg/mailutilsimap/usr/sbin/imap4d" --config-file="$dir/imap4d.conf" --daemon --foreground
  if ! wait_port "$mimap"; then
    no_imap_row "GNU Mailutils IMAP imap4d" "did not start: $(tail -2 "$d/mailutils-imap.log" | tr '\n' ' ')"
  elif ! imap_fill mailutils "$mailutils_deliver" "$mimap" box@example.org starttls; then
    no_imap_row "GNU Mailutils IMAP imap4d" "its INBOX could not be filled: $( (tail -2 "$d/imap-mailutils.log"; tail -2 "$d/mailutils-imap.log") | tr '\n' ' ')"
  else
    add_imap_row "GNU Mailutils imap4d $(version_of mailutils-imap4d) IMAP STARTTLS" "imap://127.0.0.1:$mimap|box@example.org|$mimap|starttls|--ca $d/cert.pem" "$mailutils_deliver"
    add_imap_row "GNU Mailutils imap4d $(version_of mailutils-imap4d) IMAP imaps" "imaps://127.0.0.1:$mimaps|box@example.org|$mimaps|tls|--ca $d/cert.pem" "$mailutils_deliver"
    # Its IDLE (3.15) only waits for the client's DONE, until its idle timeout: an idling client hears
    # of nothing new. Here an open session did not learn of a message delivered to the Maildir even at
    # DONE or NOOP (a new session sees it), so no client could be told sooner than its next login.
    imap_push_note["GNU Mailutils imap4d $(version_of mailutils-imap4d) IMAP imaps"]="imap4d sends nothing while idling, it waits for DONE alone: no push from this server"
  fi
else
  no_imap_row "GNU Mailutils IMAP imap4d" "could not be downloaded/unpacked (see $logs/download.log)"
fi

# ---------------------------------------------------------------------------------------------
# The checks

stats() { sort -g | awk '{ v[NR] = $1 } END { if (!NR) { print "- - -"; exit } m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.3f %.3f %.3f", m, v[1], v[NR] }'; }
field() { sed -n "s/.*\\b$1=\\([^ ]*\\).*/\\1/p" <<<"$2" | head -1; }

printf '%s\n' "Mailbox: $count messages, $(du -cb "$d"/box/*.eml | tail -1 | cut -f1) octets; $runs timed runs of each; logs afterwards in $logs."
printf '%-30s | %-44s | %-30s | %-5s | %-44s | %-21s | %-21s | %s\n' server CAPA pipelined count content "check s (range)" \
  "floor s (range)" ratio
for name in "${order[@]}"; do
  [[ -n ${INTEROP_ONLY:-} && $name != *"$INTEROP_ONLY"* ]] && continue
  if [[ -n ${why[$name]:-} ]]; then
    printf '%-30s | cannot be run here: %s\n' "$name" "${why[$name]}"
    continue
  fi
  IFS='|' read -r server fport user cport extra <<<"${row[$name]}"
  # shellcheck disable=SC2206
  extra_args=($extra)
  capa=$(timeout 20 "$check" capa 127.0.0.1 "$cport" 2>&1 | head -1)
  tls=""
  [[ $server == pop3s://* || $name == *STLS* ]] && tls=1
  # One run whose results are compared; plain, it goes through the relay that watches the client's
  # writes, and the server's messages are also fetched one command at a time for reference.
  seen_args=()
  [[ -z $tls ]] && seen_args=(--observe --reference)
  out="$d/verify-$(tr -c 'A-Za-z0-9.\n' '_' <<<"$name").txt"
  timeout 45 "$check" check "$server" "$user" pw --box "$d/box" "${seen_args[@]}" "${extra_args[@]}" >"$out" 2>&1
  first=$(head -1 "$out")
  verdict=$(grep '^verdict' "$out")
  if [[ -z $tls ]]; then
    pipelined="$(field pipelined "$first"): most $(field most_per_write "$first")/write, $(field behind_pass "$first") behind PASS, TOP $(field top "$first")"
    [[ -z $(field pipelined "$first") ]] && pipelined="(not seen)"
  else
    pipelined="(TLS: see the plain row)"
  fi
  got=$(field count "$first")
  if [[ -z $verdict ]]; then
    error=$(sed -n 's/.*error="\([^"]*\)".*/\1/p' <<<"$first")
    secs=$(field seconds "$first")
    refcount=$(field reference_count "$first")
    printf '%-30s | %-44s | %-30s | %-5s | %-44s | %-21s | %-21s | %s\n' "$name" "$capa" "$pipelined" "${got:-none}" \
      "FAILS after ${secs:-?} s: ${error:-$first}${refcount:+ (one command at a time it gives $refcount)}" "—" "—" "—"
    continue
  fi
  wrong=$(field wrong "$verdict")
  rewritten=$(field rewritten "$verdict")
  traced=$(field traced "$verdict")
  content="right"
  (($(field failed_calls "$verdict") > 0 || wrong > 0)) && content="WRONG $wrong of $got (see $logs)"
  ((traced > 0)) && content+="; $traced with trace fields added at delivery"
  ((rewritten > 0)) && content+="; $rewritten rewritten by the server"
  ((${wrong:-0} == 0)) && [[ $(field reference "$verdict") == failed ]] && content+=" (its one-at-a-time fetch failed)"
  under=$(field list_under_max "$verdict")
  ((${under:-0} > 0)) && content+="; LIST under by ≤$under"
  (($(field out_of_order "$verdict") > 0)) && content+="; other order"
  [[ $got == "$count" ]] && countv="$got ✓" || countv="$got ✗"
  # Timed: our check and the floor in turn, each a fresh process.
  # A floor run counts when it brought at least the mailbox's octets (a refused login brings a few).
  floor_ok() { local o; o=$(field octets "$1"); [[ -n $o ]] && ((o >= box_octets * 99 / 100)); }
  floor_mode=()
  floor_ok "$(timeout 8 "$floor" "$fport" "$user" pw "$count" 2>/dev/null)" || floor_mode=(login-first)
  o=()
  f=()
  for _ in $(seq "$runs"); do
    line=$(timeout 45 "$check" check "$server" "$user" pw "${extra_args[@]}" 2>/dev/null | head -1)
    [[ $(field count "$line") == "$got" ]] && o+=("$(field seconds "$line")")
    line=$(timeout 15 "$floor" "$fport" "$user" pw "$count" "${floor_mode[@]}" 2>/dev/null)
    floor_ok "$line" && f+=("$(field seconds "$line")")
  done
  read -r om omin omax <<<"$(printf '%s\n' "${o[@]}" | stats)"
  read -r fm fmin fmax <<<"$(printf '%s\n' "${f[@]}" | stats)"
  ratio="—"
  [[ $om != - && $fm != - ]] && ratio=$(awk "BEGIN { printf \"%.1f×\", $om / $fm }")
  floor_text="$fm ($fmin–$fmax)"
  ((${#floor_mode[@]})) && floor_text+=" login first"
  [[ -n $tls ]] && floor_text+=" plain"
  printf '%-30s | %-44s | %-30s | %-5s | %-44s | %-21s | %-21s | %s\n' "$name" "$capa" "$pipelined" "$countv" "$content" \
    "$om ($omin–$omax)" "$floor_text" "$ratio"
done

# ---------------------------------------------------------------------------------------------
# The refusals

# The first line of a check, without its timing.
refusal_summary() { sed 's/ seconds=[^ ]*//' <<<"$1"; }
if ((${#refusal_order[@]})); then
  printf '\n%s\n' "Refusals: two checks 10 s apart; box=no is what the program must do with a refusal for now."
  printf '%-34s | %-70s | %s\n' server "first check" "second check, 10 s later"
fi
for name in "${refusal_order[@]}"; do
  [[ -n ${INTEROP_ONLY:-} && $name != *"$INTEROP_ONLY"* ]] && continue
  if [[ -n ${why[$name]:-} ]]; then
    printf '%-34s | cannot be run here: %s\n' "$name" "${why[$name]}"
    continue
  fi
  IFS='|' read -r server user <<<"${refusal_row[$name]}"
  first=$(timeout 45 "$check" check "$server" "$user" pw 2>&1 | head -1)
  sleep 10
  second=$(timeout 45 "$check" check "$server" "$user" pw 2>&1 | head -1)
  printf '%-34s | %-70s | %s\n' "$name" "$(refusal_summary "$first")" "$(refusal_summary "$second")"
done

# ---------------------------------------------------------------------------------------------
# The IMAP rows

# push_delay ROW SERVER USER PASSWORD DELIVER [OPTIONS]: the push delay column, bench/push_delay's
# median and range (seconds) from a delivery through DELIVER (a command whose last word is a message
# file) to the check having the count the board shows, over $push_runs deliveries; "no IDLE", or why
# it failed (with the row's imap_push_note). The deliveries stay in INBOX, so each mailbox is timed on
# its last row only. push-delay.log gets the tool's whole output under the row's name.
push_runs=${PUSH_RUNS:-10}
push_delay() {
  local row=$1 server=$2 user=$3 password=$4 deliver=$5 script out
  shift 5
  script=$(mktemp "$d/push-deliver-XXXXXX.sh")
  # The delivery command runs under sh -c with the message on its standard input: a script that
  # carries the delivery functions and the values they use.
  {
    declare -p d user_uid private 2>/dev/null
    declare -f maildir_deliver cyrus_deliver 2>/dev/null
    echo 'f=$(mktemp "$d/push-message-XXXXXX"); cat >"$f"'
    echo "$deliver \"\$f\"; rc=\$?; rm -f \"\$f\"; exit \$rc"
  } >"$script"
  out=$(timeout $((push_runs * 40 + 60)) "$push_tool" "$server" "$user" "$password" "bash $script" --count "$push_runs" "$@" 2>&1)
  if grep -q '^count ' <<<"$out"; then
    sed -n 's/^count *median \([0-9.]*\) ms *range \([0-9.]*\)–\([0-9.]*\) ms.*/\1 \2 \3/p' <<<"$out" | head -1 |
      awk '{ printf "%.3f (%.3f–%.3f)", $1 / 1000, $2 / 1000, $3 / 1000 }'
  else
    printf 'failed: %s' "$(grep -v '^delivery *[0-9]*: notice\|^$' <<<"$out" | head -1 | cut -c1-120)"
    [[ -n ${imap_push_note[$row]:-} ]] && printf ' — %s' "${imap_push_note[$row]}"
  fi
  printf '== %s: %s\n%s\n' "$row" "$server" "$out" >>"$d/push-delay.log"
}
# The flags of every message, "N FLAGS" a line, read by a session of its own after EXAMINE.
read_flags() { "${flags_tool[@]}" flags 127.0.0.1 "$1" "$2" pw $3 2>&1; }

if ((${#imap_order[@]})); then
  printf '\n%s\n' "IMAP: INBOX of $imap_last messages, $imap_unseen unseen ($imap_first flagged by hand, the last $((imap_last - imap_first)) delivered after: \\Recent); $runs timed checks each."
  printf '%s\n' "  offered: what the server offers where the login happens; unseen: our check / a plain session's count of messages without \\Seen;"
  printf '%s\n' "  flags: every message's flags (\\Recent included) read by that session before and after all our checks;"
  printf '%s\n' "  APOP tick: our check with \"APOP を使用する\" ticked (SCRAM-SHA-256, else CRAM-MD5; never the password)."
  printf '%-38s | %-52s | %-13s | %-30s | %-21s | %-44s | %s\n' server offered "unseen" flags "check s (range)" "APOP tick" "push s"
fi
for name in "${imap_order[@]}"; do
  [[ -n ${INTEROP_ONLY:-} && $name != *"$INTEROP_ONLY"* ]] && continue
  if [[ -n ${why[$name]:-} ]]; then
    printf '%-38s | cannot be run here: %s\n' "$name" "${why[$name]}"
    continue
  fi
  IFS='|' read -r server user rport rmode extra <<<"${imap_row[$name]}"
  # shellcheck disable=SC2206
  extra_args=($extra)
  offered=$(timeout 20 "${flags_tool[@]}" caps 127.0.0.1 "$rport" $rmode 2>&1 | head -1)
  [[ $rmode == starttls ]] && offered="STARTTLS, then $offered"
  file="$d/imap-flags-$(tr -c 'A-Za-z0-9.\n' '_' <<<"$name")"
  read_flags "$rport" "$user" "$rmode" >"$file-before.txt"
  theirs=$(grep -c '^[0-9]' "$file-before.txt")
  theirs_unseen=$(grep '^[0-9]' "$file-before.txt" | grep -vc '\\Seen')
  o=()
  got=""
  error=""
  for _ in $(seq "$runs"); do
    line=$(timeout 45 "$check" check "$server" "$user" pw "${extra_args[@]}" 2>&1 | head -1)
    got=$(field count "$line")
    if [[ $got == -1 || -z $got ]]; then
      error=$(sed -n 's/.*error="\([^"]*\)".*/\1/p' <<<"$line")
      [[ -z $error ]] && error=$line
      break
    fi
    o+=("$(field seconds "$line")")
  done
  apop_line=$(timeout 45 "$check" check "$server" "$user" pw --apop "${extra_args[@]}" 2>&1 | head -1)
  read_flags "$rport" "$user" "$rmode" >"$file-after.txt"
  if [[ -n $error ]]; then
    unseen="FAILS"
  elif [[ $got == "$theirs_unseen" && $got == "$imap_unseen" ]]; then
    unseen="$got/$theirs_unseen ✓"
  else
    unseen="$got/$theirs_unseen ✗"
  fi
  if ((theirs == 0)); then
    flags="not read: $(head -1 "$file-before.txt")"
  elif cmp -s "$file-before.txt" "$file-after.txt"; then
    flags="identical, $theirs msgs ✓ ($(grep -c 'Recent' "$file-before.txt") \\Recent)"
  else
    flags="CHANGED: $(diff "$file-before.txt" "$file-after.txt" | grep -c '^>') of $theirs ✗"
  fi
  apop=$(field count "$apop_line")
  if [[ $apop == "$theirs_unseen" ]]; then
    apop="works ($apop)"
  else
    apop="no: $(sed -n 's/.*error="\([^"]*\)".*/\1/p' <<<"$apop_line")"
  fi
  timing="—"
  if ((${#o[@]})); then
    read -r om omin omax <<<"$(printf '%s\n' "${o[@]}" | stats)"
    timing="$om ($omin–$omax)"
  fi
  push="—"
  if [[ -z $error ]]; then
    push="on the next row"
    next=""
    for ((i = 0; i < ${#imap_order[@]}; i++)); do
      [[ ${imap_order[i]} == "$name" ]] && next=${imap_order[i + 1]:-}
    done
    if [[ -z $next || ${imap_deliver[$next]:-} != "${imap_deliver[$name]}" || -n ${why[$next]:-} ]] ||
       [[ -n ${INTEROP_ONLY:-} && $next != *"$INTEROP_ONLY"* ]]; then
      push=$(push_delay "$name" "$server" "$user" pw "${imap_deliver[$name]}" "${extra_args[@]}")
    fi
  fi
  printf '%-38s | %-52s | %-13s | %-30s | %-21s | %-44s | %s\n' "$name" "$offered" "$unseen" "$flags" "$timing" "$apop" "$push"
  if [[ -n $error ]]; then printf '%-38s   our check failed: %s\n' "" "$error"; fi
done
