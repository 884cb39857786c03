#!/usr/bin/env bash
# The built program in service mode serving a plotter behind a device server
# across a real network: the program in one network namespace, the server in
# another, joined by a veth pair (and, for delay, through vde_switch and
# wirefilter in a third). The plotter simulator is the RFC 2217 server; ser2net
# in tcp mode, with the simulator on a pty behind it, is the second server.
# Faults come from nftables in the server's namespace. Each row of the table
# below runs in namespaces of its own, all rows at once.
#
#   power cut (idle, during a save, during a recall): every packet dropped and
#     the server killed; the loss is declared within 15 s, the job folder is
#     as before, and the server is served again once it is back
#   partition: every packet dropped for 5 s during a save; the save
#     completes and nothing is declared lost
#   name: the name server does not answer, then the name resolves
#   syn: connections are not answered, then they are
#   term while looking up / connecting: SIGTERM is answered within 100 ms
#   delay D+J L%: D ms each way (J ms of jitter) and L % of the packets lost:
#     a save and a recall complete, the plotter's line never idles more than
#     50 ms while the recall waits to go (below 5 %, where no loss of the
#     program's connection waited for the kernel's timer), and the recall's
#     time is reported as a ratio to the same exchange without delay
#   slow: 300 ms each way and 5 % loss, then idle: nothing is declared lost
#   answer lost: 400 ms each way, the server's Telnet segments lost for a
#     second: the port opens at the first try, once TCP has sent them again,
#     and the commissioning check finds the option agreed
#
# VESSARO_NET_LONG=1 adds the slower rows (20 and 300 ms, 1 and 5 %, and a
# long idle at 300 ms with 5 % loss); VESSARO_NET_ROWS=REGEX runs only the rows
# whose names match.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
skip_without "$exe" "$sim"
for tool in ip nft; do
  command -v "$tool" >/dev/null || { echo "SKIP: no $tool (apt-get install iproute2 nftables)"; exit 0; }
done
# Namespaces are global, so their names carry this run's process id; the
# links inside them need no more than the row's number.
ns_prefix=vxnet-$$-
if ! ip netns add "${ns_prefix}probe" 2>"$work/probe.log"; then
  echo "SKIP: network namespaces cannot be made here: $(cat "$work/probe.log")"
  exit 0
fi
ip netns del "${ns_prefix}probe"

# Every namespace this script makes is named $ns_prefix<role><row>; each is
# removed at exit with whatever still runs in it.
net_cleanup() {
  local ns pid
  for ns in $(ip netns list | awk -v p="$ns_prefix" 'index($1, p) == 1 {print $1}'); do
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null || true; done
    ip netns del "$ns" 2>/dev/null || true
    rm -rf "/etc/netns/$ns"
  done
  rmdir /etc/netns 2>/dev/null || true
}
trap 'net_cleanup; cleanup' EXIT

rows=(
  "baseline|rfc2217|delay 0 0 0"
  "cut-idle|rfc2217|cut idle"
  "cut-save|rfc2217|cut save"
  "cut-recall|rfc2217|cut recall"
  "cut-idle-tcp|ser2net|cut idle"
  "partition|rfc2217|partition"
  "name|rfc2217|name"
  "syn|rfc2217|syn"
  "term-lookup|rfc2217|term lookup"
  "term-connect|rfc2217|term connect"
  "delay-100|rfc2217|delay 100 10 2"
  "slow-idle|rfc2217|slow 300 30 5 20"
  "answer-lost|rfc2217|answer 400"
)
if [ "${VESSARO_NET_LONG:-0}" = 1 ]; then
  rows+=(
    "delay-20|rfc2217|delay 20 5 1"
    "delay-300|rfc2217|delay 300 30 5"
    "delay-300-tcp|ser2net|delay 300 30 5"
    "slow-idle-long|rfc2217|slow 300 30 5 120"
  )
fi

job_file "$work/small.vxo" "001-SMALL" "IN;PD;PU;"
python3 - "$work" <<'PY'
import sys
w = sys.argv[1]
def job(name, title, size):
    t = title.encode()
    data = bytes((i * 7 + i // 256) & 0xFF for i in range(size - len(t) - 2))
    open(f"{w}/{name}", "wb").write(bytes([len(t)]) + t + b"\0" + data)
job("big.vxo", "002-BIG", 5000)
job("mid.vxo", "003-MID", 2000)
PY

# ---- One row, in a subshell of its own: writes $dir/result.
run_row() {
  local id=$1 name=$2 server=$3 k=$4
  shift 4
  local dir=$work/$name
  mkdir -p "$dir"
  local P=${ns_prefix}p$k S=${ns_prefix}s$k M=${ns_prefix}m$k
  local pa=vxnetpa$k sb=vxnetsb$k
  local addr=10.26.$k.2 port=4001
  local app= srv= pty_sim=
  local sim_options=()
  home=$dir/home
  jobs=$home/drive_c/VESSAROS
  mkdir -p "$home/windows" "$home/dosdevices" "$jobs"
  printf '[plotters]\nNet=5,0,0,0,0,0,COM2:\n' >"$home/windows/tov.ini"

  row_fail() {
    echo "FAIL: $name: $*" >"$dir/result"
    local f ns
    for f in "$dir"/*.log; do
      [ -e "$f" ] || continue
      echo "--- $(basename "$f")" >>"$dir/result"
      tail -n 40 "$f" >>"$dir/result"
    done
    # What the kernel counted of losses and repairs, to tell the path's
    # share of a failure from the program's.
    for ns in "$P" "$S"; do
      ip netns exec "$ns" true 2>/dev/null || continue
      echo "--- TCP counters in $ns (non-zero)" >>"$dir/result"
      ip netns exec "$ns" awk '$1 ~ /^(Tcp|TcpExt):$/ && !(($1) in names) { names[$1] = 1; for (i = 2; i <= NF; i++) name[$1, i] = $i; next }
        $1 ~ /^(Tcp|TcpExt):$/ { for (i = 2; i <= NF; i++) if ($i != 0) printf "%s %s\n", name[$1, i], $i }' \
        /proc/net/netstat /proc/net/snmp >>"$dir/result"
    done
    exit 1
  }
  at() { ip netns exec "$@"; }

  # The network: P and S on one veth pair, or through M with D ms each way.
  net_up() {
    local delay=$1 jitter=$2 ns
    for ns in "$P" "$S"; do ip netns add "$ns"; ip -n "$ns" link set lo up; done
    if [ "$delay" -eq 0 ]; then
      ip link add "$pa" netns "$P" type veth peer name "$sb" netns "$S"
    else
      ip netns add "$M"
      ip -n "$M" link set lo up
      ip link add "$pa" netns "$P" type veth peer name vxnetma$k netns "$M"
      ip link add "$sb" netns "$S" type veth peer name vxnetmb$k netns "$M"
      ip -n "$M" tuntap add vxnetta$k mode tap
      ip -n "$M" tuntap add vxnettb$k mode tap
      ip -n "$M" link add vxnetb1$k type bridge
      ip -n "$M" link add vxnetb2$k type bridge
      ip -n "$M" link set vxnetma$k master vxnetb1$k
      ip -n "$M" link set vxnetta$k master vxnetb1$k
      ip -n "$M" link set vxnetmb$k master vxnetb2$k
      ip -n "$M" link set vxnettb$k master vxnetb2$k
      local l
      for l in vxnetma$k vxnetmb$k vxnetta$k vxnettb$k vxnetb1$k vxnetb2$k; do
        ip -n "$M" link set "$l" up
      done
      at "$M" vde_switch --daemon --hub --tap vxnetta$k --sock "$dir/switch" \
        </dev/null >"$dir/switch.log" 2>&1
      # wirefilter ends at the end of its input: it is given one that never ends.
      at "$M" setsid -f sh -c "sleep infinity | wirefilter -v $dir/switch:tap://vxnettb$k -d $delay+$jitter" \
        </dev/null >"$dir/wirefilter.log" 2>&1
    fi
    ip -n "$P" addr add 10.26.$k.1/24 dev "$pa"
    ip -n "$S" addr add "$addr/24" dev "$sb"
    ip -n "$P" link set "$pa" up
    ip -n "$S" link set "$sb" up
    local _ said
    for _ in $(seq 100); do
      # Refused is an answer too: the path is there.
      said=$(at "$P" bash -c "exec 3<>/dev/tcp/$addr/9" 2>&1) && break
      case $said in *refused*) break ;; esac
      sleep 0.1
    done
  }

  # drop WHAT on|off: nftables in the server's namespace drops, on its veth,
  # all packets, the connection requests (SYN), the name server's queries, or
  # PCT % of all packets (loss PCT).
  drop() {
    local what=$1 state=$2 table=vxnet$1 rule
    if [ "$state" = off ]; then
      at "$S" nft delete table inet "$table"
      return
    fi
    case $what in
      all) rule="" ;;
      syn) rule="tcp flags & (syn|ack) == syn" ;;
      dns) rule="udp dport 53" ;;
      loss) rule="numgen random mod 100 < $3" ;;
    esac
    at "$S" nft -f - <<NFT
table inet $table {
  chain incoming { type filter hook input priority 0; iifname "$sb" $rule drop; }
  chain outgoing { type filter hook output priority 0; oifname "$sb" $rule drop; }
}
NFT
  }

  # serve N SCRIPT-LINES...: session N of the plotter behind the server,
  # beginning with the device-select block; log in simN.log.
  serve() {
    local n=$1
    shift
    printf '%s\n' "expect-select 5" "$@" >"$dir/script$n"
    local common=(--parity n --timeout 20000 --open-timeout 120000 --settle 0 --stamp
                  "${sim_options[@]}" --script "$dir/script$n")
    if [ "$server" = rfc2217 ]; then
      ip netns exec "$S" "$sim" --rfc2217-listen "$port" --listen-address "$addr" "${common[@]}" \
        >"$dir/sim$n.log" 2>&1 &
      srv=$!
      local _
      for _ in $(seq 100); do grep -q '^rfc2217: ' "$dir/sim$n.log" && break; sleep 0.05; done
    else
      rm -f "$dir/pty"
      ip netns exec "$S" "$sim" --pty --link "$dir/pty" "${common[@]}" >"$dir/sim$n.log" 2>&1 &
      pty_sim=$!
      local _
      for _ in $(seq 100); do [ -L "$dir/pty" ] && break; sleep 0.05; done
      cat >"$dir/ser2net$n.yaml" <<YAML
%YAML 1.1
---
connection: &plotter
  accepter: tcp,$addr,$port
  connector: serialdev,$(readlink "$dir/pty"),9600n81,local
  options:
    kickolduser: true
YAML
      ip netns exec "$S" ser2net -d -u -c "$dir/ser2net$n.yaml" -P "$dir/ser2net$n.pid" \
        >"$dir/ser2net$n.log" 2>&1 &
      srv=$!
    fi
  }
  # session_ends N: the plotter's session N played its script and ended with 0.
  session_ends() {
    local pid=$srv rc=0
    [ "$server" = rfc2217 ] || pid=$pty_sim
    wait "$pid" || rc=$?
    [ "$rc" -eq 0 ] || row_fail "plotter session $1 ended with $rc"
    grep -q "device-select block for device 5" "$dir/sim$1.log" ||
      row_fail "session $1 got no select block"
  }
  # power_off: the server's power goes: nothing leaves or reaches it, then
  # the server is killed (what it says as it goes is dropped).
  power_off() {
    drop all on
    kill -KILL "$srv" 2>/dev/null || true
    wait "$srv" 2>/dev/null || true
    if [ -n "$pty_sim" ]; then
      kill -KILL "$pty_sim" 2>/dev/null || true
      wait "$pty_sim" 2>/dev/null || true
    fi
  }

  start_app() {
    if [ "$server" = rfc2217 ]; then
      echo "${1:-rfc2217://$addr:$port}" >"$home/dosdevices/com2"
    else
      echo "${1:-tcp://$addr:$port}" >"$home/dosdevices/com2"
    fi
    VESSARO_HOME=$home VESSARO_LOG=debug ip netns exec "$P" env -u DISPLAY -u WAYLAND_DISPLAY \
      QT_QPA_PLATFORM=offscreen "$exe" --service >"$dir/app.log" 2>&1 &
    app=$!
  }
  # within SECONDS PATTERN: waits for a line of the program's log; gives the
  # seconds it took, or fails.
  within() {
    local start elapsed
    start=$(date +%s%3N)
    while ! grep -q -- "$2" "$dir/app.log"; do
      elapsed=$(( $(date +%s%3N) - start ))
      [ "$elapsed" -lt $(( $1 * 1000 )) ] || row_fail "no \"$2\" within $1 s"
      sleep 0.1
    done
    elapsed=$(( $(date +%s%3N) - start ))
    printf '%d.%d\n' $(( elapsed / 1000 )) $(( elapsed % 1000 / 100 ))
  }
  # when_sent PATTERN: waits until the plotter's log of session 1 shows it.
  when_sent() {
    local _
    for _ in $(seq 400); do grep -q -- "$1" "$dir/sim1.log" && return 0; sleep 0.05; done
    row_fail "the plotter never said: $1"
  }
  folder() { (cd "$jobs" && find . -type f | sort | xargs -r sha256sum); }
  # term_answer: SIGTERM to the program; the milliseconds until it ended go
  # into $term_ms.
  term_answer() {
    local start rc=0
    start=$(date +%s%3N)
    kill -TERM "$app"
    wait "$app" || rc=$?
    term_ms=$(( $(date +%s%3N) - start ))
    [ "$rc" -eq 0 ] || row_fail "the program ended with $rc after SIGTERM"
  }
  # timer_repairs: the program's connections' losses that the kernel repaired
  # by its timer (retransmission timeouts and tail-loss probes) or that were
  # lost again once sent anew, in the program's namespace, made for this row.
  timer_repairs() {
    ip netns exec "$P" awk '$1 == "TcpExt:" && !names { for (i = 2; i <= NF; i++) name[i] = $i; names = 1; next }
      $1 == "TcpExt:" { for (i = 2; i <= NF; i++) if (name[i] == "TCPTimeouts" || name[i] == "TCPLossProbes" || name[i] == "TCPLostRetransmit") n += $i }
      END { print n + 0 }' /proc/net/netstat
  }
  # line_report: the recall of session 1 on the plotter's 9600-baud line: its
  # seconds, the longest the line stood idle while bytes were still to come
  # and when, in seconds after the command, that idle began.
  line_report() {
    python3 - "$dir/sim1.log" "$(stat -c %s "$work/mid.vxo")" <<'PY'
import re, sys
rate = 960.0  # bytes a second at 9600 baud, 8 bits, no parity
size = int(sys.argv[2])
lines = open(sys.argv[1]).read().splitlines()
start = None
arrivals = []
for line in lines:
    m = re.match(r"\[\s*([\d.]+)\] (.*)", line)
    if not m:
        continue
    t, text = float(m.group(1)), m.group(2)
    if text.startswith("-> recall command"):
        start = t
    a = re.match(r"arrived (\d+) bytes", text)
    if a and start is not None:
        arrivals.append((t, int(a.group(1))))
# The first five bytes are the reply; the job follows the go-ahead.
data, seen = [], 0
for t, n in arrivals:
    take = max(0, min(n, seen + n - 5, 5 + size - seen))
    seen += n
    if take:
        data.append((t, take))
free, idle, at = None, 0.0, 0.0
for t, n in data:
    if free is not None and t - free > idle:
        idle, at = t - free, free - start
    free = max(free if free is not None else t, t) + n / rate
print("%.2f %.0f %.2f" % (data[-1][0] - start, idle * 1000, at))
PY
  }

  trap 'for p in $(ip netns pids '"$P"' 2>/dev/null) $(ip netns pids '"$S"' 2>/dev/null); do kill -KILL $p 2>/dev/null || true; done' EXIT
  local kind=$1
  shift
  case $kind in
    cut)
      local phase=$1 took before
      net_up 0 0
      # Job 1 is there for the session after the loss, job 2 to be recalled.
      cp "$work/small.vxo" "$jobs/001.vxo"
      cp "$work/big.vxo" "$jobs/002.vxo"
      case $phase in
        idle) serve 1 "wait 120000" ;;
        save) sim_options=(--pace 9600); serve 1 "save 4 $work/big.vxo" ;;
        recall) serve 1 "recall 2 $dir/back.vxo" ;;
      esac
      start_app
      within 15 "COM2: opened" >/dev/null
      case $phase in
        idle) sleep 2 ;;
        save) when_sent "-> save command"; sleep 1.5 ;;
        recall) when_sent "-> recall command"; sleep 1.5 ;;
      esac
      before=$(folder)
      power_off
      took=$(within 15 "COM2: device lost")
      [ "$(folder)" = "$before" ] || row_fail "the job folder changed with the loss"
      serve 2 "recall 1 $dir/back1.vxo"
      drop all off
      session_ends 2
      cmp -s "$dir/back1.vxo" "$jobs/001.vxo" || row_fail "served again, job 1 did not come back"
      grep -q "COM2: reopened" "$dir/app.log" || row_fail "no reopening logged"
      echo "PASS: $name: loss declared $took s after the power went; served again" >"$dir/result"
      ;;
    partition)
      net_up 0 0
      sim_options=(--pace 9600)
      serve 1 "save 2 $work/big.vxo"
      start_app
      when_sent "-> save command"
      sleep 1
      drop all on
      sleep 5
      drop all off
      session_ends 1
      cmp -s "$jobs/002.vxo" "$work/big.vxo" || row_fail "the save across the partition was not stored"
      ! grep -q "device lost" "$dir/app.log" || row_fail "a partition of 5 s was declared a loss"
      echo "PASS: $name: the save went on across 5 s of partition" >"$dir/result"
      ;;
    name)
      net_up 0 0
      mkdir -p "/etc/netns/$P"
      printf '127.0.0.1 localhost\n' >"/etc/netns/$P/hosts"
      printf 'nameserver %s\noptions timeout:3 attempts:2\n' "$addr" >"/etc/netns/$P/resolv.conf"
      drop dns on
      serve 1 "save 1 $work/small.vxo"
      start_app "rfc2217://vxnet-server:$port"
      within 15 "COM2: cannot open rfc2217://vxnet-server:$port: no answer to the name lookup in time" >/dev/null
      printf '127.0.0.1 localhost\n%s vxnet-server\n' "$addr" >"/etc/netns/$P/hosts"
      within 40 "COM2: opened" >/dev/null
      session_ends 1
      echo "PASS: $name: served once the name resolved" >"$dir/result"
      ;;
    syn)
      net_up 0 0
      drop syn on
      serve 1 "save 1 $work/small.vxo"
      start_app
      within 15 "COM2: cannot open rfc2217://$addr:$port: no answer in time" >/dev/null
      drop syn off
      within 40 "COM2: opened" >/dev/null
      session_ends 1
      echo "PASS: $name: served once connections were answered" >"$dir/result"
      ;;
    term)
      local term_ms
      net_up 0 0
      if [ "$1" = lookup ]; then
        mkdir -p "/etc/netns/$P"
        printf '127.0.0.1 localhost\n' >"/etc/netns/$P/hosts"
        printf 'nameserver %s\noptions timeout:5 attempts:2\n' "$addr" >"/etc/netns/$P/resolv.conf"
        drop dns on
        start_app "rfc2217://vxnet-server:$port"
      else
        drop syn on
        start_app
      fi
      # The first opening starts 2 s after the start and has till 5 s.
      sleep 3.5
      ! grep -q "cannot open" "$dir/app.log" || row_fail "the opening was over before SIGTERM"
      term_answer
      [ "$term_ms" -le 100 ] || row_fail "SIGTERM answered after $term_ms ms"
      echo "PASS: $name: SIGTERM answered after $term_ms ms" >"$dir/result"
      ;;
    answer)
      net_up "$1" 0
      # The program's side loses the server's segments that begin with the
      # Telnet escape (its answer to the option) for a second from the first,
      # longer than a round trip: what the later segments' word would repair
      # is lost too, and the answer waits for the server's timer.
      at "$P" nft -f - <<NFT
table inet vxnetanswer {
  set losing { type ipv4_addr; flags dynamic, timeout; }
  set lost { type ipv4_addr; flags dynamic; }
  chain incoming {
    type filter hook input priority 0;
    tcp sport $port @ih,0,8 0xff ip saddr @losing drop
    tcp sport $port @ih,0,8 0xff ip saddr @lost accept
    tcp sport $port @ih,0,8 0xff add @losing { ip saddr timeout 1s } add @lost { ip saddr } drop
  }
}
NFT
      # Only a session whose answer was lost shows anything: one where no
      # segment of the server began with the escape (seen now and then on two
      # busy CPUs) is played again, up to three in all; the check's alike.
      local session
      for session in 1 2 3; do
        serve 1 "save 3 $work/mid.vxo" "recall 3 $dir/back.vxo"
        start_app
        session_ends 1
        at "$P" nft list set inet vxnetanswer lost | grep -q "$addr" && break
        [ "$session" -lt 3 ] || row_fail "no answer of the server was lost in 3 sessions"
        kill -TERM "$app"
        wait "$app" || true
      done
      ! grep -q "cannot open" "$dir/app.log" || row_fail "the opening was given up"
      cmp -s "$dir/back.vxo" "$jobs/003.vxo" || row_fail "the recall did not send job 3"
      cmp -s "$jobs/003.vxo" "$work/mid.vxo" || row_fail "the save did not store job 3"
      # The commissioning check gives the server as long as the program does:
      # the same loss again, the program gone, a server of its own.
      kill -TERM "$app"
      wait "$app" || true
      for session in 1 2 3; do
        at "$P" nft flush set inet vxnetanswer losing
        at "$P" nft flush set inet vxnetanswer lost
        serve 2 "wait 1000"
        at "$P" env VESSARO_HOME="$home" "$build/tools/vxsetup" check >"$dir/check.log" 2>&1 || true
        kill -KILL "$srv" 2>/dev/null || true
        wait "$srv" 2>/dev/null || true
        at "$P" nft list set inet vxnetanswer lost | grep -q "$addr" && break
        [ "$session" -lt 3 ] || row_fail "no answer of the server was lost to the check in 3 tries"
      done
      grep -q "options.*COM-PORT-OPTION agreed" "$dir/check.log" ||
        row_fail "the check did not wait for the server's answer"
      echo "PASS: $name: opened at the first try, the server's answer sent again by TCP; the check agrees" >"$dir/result"
      ;;
    delay | slow)
      local delay=$1 jitter=$2 loss=$3 idle=${4:-0} report
      net_up "$delay" "$jitter"
      [ "$loss" -gt 0 ] && drop loss on "$loss"
      if [ "$kind" = slow ]; then
        serve 1 "save 3 $work/mid.vxo" "recall 3 $dir/back.vxo" "wait $(( idle * 1000 ))" "noop"
      else
        serve 1 "save 3 $work/mid.vxo" "recall 3 $dir/back.vxo"
      fi
      start_app
      session_ends 1
      cmp -s "$dir/back.vxo" "$jobs/003.vxo" || row_fail "the recall did not send job 3"
      cmp -s "$jobs/003.vxo" "$work/mid.vxo" || row_fail "the save did not store job 3"
      ! grep -q "device lost" "$dir/app.log" || row_fail "a slow server was declared lost"
      report=$(line_report)
      read -r secs idle_ms idle_at <<<"$report"
      repairs=$(timer_repairs)
      # At 5 % a retransmission is now and then lost in its turn and waits for
      # the kernel's timer, about a second on such a path, longer than any
      # window could cover: there the longest idle is reported, not judged.
      # So at any loss where the program's connection needed that timer (a
      # segment lost at the end of what was in flight, or lost again): the
      # window keeps a round trip in hand for a repair by the later segments'
      # word, not for the timer's two or three.
      local note=""
      [ "$repairs" -eq 0 ] || note=" ($repairs of its losses repaired by the kernel's timer: not judged)"
      if [ "$loss" -lt 5 ] && [ "$repairs" -eq 0 ]; then
        [ "$idle_ms" -le 50 ] || row_fail "the line stood idle $idle_ms ms while the recall waited (from $idle_at s after the command)"
      fi
      echo "PASS: $name: recall $secs s, line idle at most $idle_ms ms$note" >"$dir/result"
      echo "$secs" >"$dir/seconds"
      ;;
  esac
}

# VESSARO_NET_ROWS=REGEX runs only the rows whose names match; rows whose
# tools are missing are left out, saying so.
have_delay=1 have_ser2net=1
command -v vde_switch >/dev/null && command -v wirefilter >/dev/null || {
  have_delay=0
  echo "SKIP: the rows with delay: no vde_switch and wirefilter (apt-get install vde2)"
}
command -v ser2net >/dev/null || { have_ser2net=0; echo "SKIP: the ser2net rows: no ser2net"; }
chosen=()
for row in "${rows[@]}"; do
  [[ ${row%%|*} =~ ${VESSARO_NET_ROWS:-.} ]] || continue
  [[ $have_delay = 0 && $row =~ \|(delay|slow|answer)\ ([0-9]+) && ${BASH_REMATCH[2]} != 0 ]] && continue
  [[ $have_ser2net = 0 && $row == *"|ser2net|"* ]] && continue
  chosen+=("$row")
done
rows=("${chosen[@]}")

pids=()
k=0
for row in "${rows[@]}"; do
  IFS='|' read -r name server shape <<<"$row"
  # shellcheck disable=SC2086
  (run_row "$k" "$name" "$server" "$((k + 10))" $shape) >"$work/$name.out" 2>&1 &
  pids+=($!)
  k=$((k + 1))
done
for pid in "${pids[@]}"; do wait "$pid" || true; done

failed=0
base=$(cat "$work/baseline/seconds" 2>/dev/null || echo "")
for row in "${rows[@]}"; do
  name=${row%%|*}
  if [ -s "$work/$name/result" ]; then
    line=$(head -n1 "$work/$name/result")
    if [ -s "$work/$name/seconds" ] && [ -n "$base" ]; then
      line="$line, $(python3 -c "print('%.2f' % ($(cat "$work/$name/seconds") / $base))") times the time without delay"
    fi
    echo "$line"
    case $line in FAIL*) failed=1; cat "$work/$name/result" "$work/$name.out" >&2 ;; esac
  else
    echo "FAIL: $name: no result"
    cat "$work/$name.out" >&2
    failed=1
  fi
done
[ "$failed" -eq 0 ] || exit 1
echo "PASS"
