#!/usr/bin/env bash
# Starts the IMAP servers the integration tests talk to: two Dovecot instances on 127.0.0.1 with a CA and
# server certificate made for this run. Writes KEY=VALUE lines to $OSTRA_TESTENV_DIR/env (default
# /tmp/ostra-testenv-$UID/env) for the tests. Any user name logs in with the per-run password, so every
# test can use a mailbox of its own.
#
# Profile "full": Dovecot's own capabilities. Profile "basic": the same server announcing no MOVE,
# UIDPLUS, LIST-EXTENDED, LIST-STATUS or SPECIAL-USE, for the fallback paths.
set -euo pipefail

dir=${OSTRA_TESTENV_DIR:-/tmp/ostra-testenv-$(id -u)}
here=$(cd "$(dirname "$0")" && pwd)
"$here/stop.sh" >/dev/null 2>&1 || true
mkdir -p "$dir"
chmod 0755 "$dir"
cd "$dir"

# --- certificates -------------------------------------------------------------------------------------
# The server certificate names only the IP address 127.0.0.1: dialling "localhost" is then a server
# whose certificate is not for the host we asked for.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=Ostra Test CA" \
  -keyout ca.key -out ca.crt -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=127.0.0.1" \
  -keyout server.key -out server.csr 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' > server.ext
openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 -extfile server.ext \
  -out server.crt 2>/dev/null
chmod 0644 ca.crt server.crt
chmod 0600 ca.key server.key

# --- ports and password -------------------------------------------------------------------------------
read -r -a ports < <(python3 - <<'EOF'
import socket
socks = []
for _ in range(4):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    socks.append(s)
print(" ".join(str(s.getsockname()[1]) for s in socks))
EOF
)
password=$(openssl rand -hex 12)

# --- users the servers run as -------------------------------------------------------------------------
if [ "$(id -u)" -eq 0 ]; then
  mail_user=dovecot; mail_group=dovecot; login_user=dovenull; internal_user=dovecot
else
  mail_user=$(id -un); mail_group=$(id -gn); login_user=$mail_user; internal_user=$mail_user
fi
mail_uid=$(id -u "$mail_user")
mail_gid=$(getent group "$mail_group" | cut -d: -f3)

write_config() {  # profile ssl_port plain_port
  local profile=$1 ssl_port=$2 plain_port=$3 caps=""
  mkdir -p "$dir/$profile/mail"
  chown "$mail_user:$mail_group" "$dir/$profile/mail"
  if [ "$profile" = basic ]; then
    caps="imap_capability = IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE LITERAL+ NAMESPACE CHILDREN UNSELECT ESEARCH"
  fi
  cat > "$dir/$profile/dovecot.conf" <<EOF
instance_name = ostra-$profile
base_dir = $dir/$profile/run
state_dir = $dir/$profile/state
log_path = $dir/$profile/dovecot.log
protocols = imap
listen = 127.0.0.1
ssl = yes
ssl_cert = <$dir/server.crt
ssl_key = <$dir/server.key
ssl_min_protocol = TLSv1.2
disable_plaintext_auth = no
auth_mechanisms = plain login
auth_failure_delay = 0
first_valid_uid = 1
first_valid_gid = 1
default_internal_user = $internal_user
default_internal_group = $mail_group
default_login_user = $login_user
# Single-file-per-message dbox: opening a large folder reads its index only, with no file-name list to
# parse and no directory to rescan, as on a server tuned for large mailboxes.
mail_location = sdbox:$dir/$profile/mail/%n
passdb {
  driver = static
  args = password=$password
}
userdb {
  driver = static
  args = uid=$mail_uid gid=$mail_gid home=$dir/$profile/mail/%n
}
service imap-login {
  inet_listener imap {
    port = $plain_port
  }
  inet_listener imaps {
    port = $ssl_port
    ssl = yes
  }
  chroot =
  # One long-lived login process and imap processes started ahead: a login costs no fork and exec.
  service_count = 0
  process_min_avail = 1
}
service imap {
  process_min_avail = 2
}
service anvil {
  chroot =
  # Without access to this socket the auth process disables its penalty, so that the wrong-password
  # tests do not delay every later login from 127.0.0.1 by seconds.
  unix_listener anvil-auth-penalty {
    mode = 0
  }
}
service stats {
  unix_listener stats-reader {
    user = $mail_user
  }
  unix_listener stats-writer {
    user = $mail_user
  }
}
namespace inbox {
  inbox = yes
  separator = /
  mailbox Drafts {
    special_use = \Drafts
    auto = subscribe
  }
  mailbox Sent {
    special_use = \Sent
    auto = subscribe
  }
  mailbox Archive {
    special_use = \Archive
    auto = subscribe
  }
  mailbox Junk {
    special_use = \Junk
    auto = subscribe
  }
  mailbox Trash {
    special_use = \Trash
    auto = subscribe
  }
}
$caps
EOF
  dovecot -c "$dir/$profile/dovecot.conf"
}

write_config full "${ports[0]}" "${ports[1]}"
write_config basic "${ports[2]}" "${ports[3]}"

# Wait until every listener answers (Dovecot forks its services after the master returns).
for port in "${ports[@]}"; do
  for _ in $(seq 1 100); do
    if python3 -c "import socket,sys; socket.create_connection(('127.0.0.1', $port), 0.2).close()" 2>/dev/null; then
      break
    fi
    sleep 0.05
  done
done

cat > "$dir/env.tmp" <<EOF
OSTRA_TEST_IMAP_HOST=127.0.0.1
OSTRA_TEST_IMAP_WRONG_HOST=localhost
OSTRA_TEST_IMAP_SSL_PORT=${ports[0]}
OSTRA_TEST_IMAP_PLAIN_PORT=${ports[1]}
OSTRA_TEST_IMAP_BASIC_SSL_PORT=${ports[2]}
OSTRA_TEST_IMAP_BASIC_PLAIN_PORT=${ports[3]}
OSTRA_TEST_IMAP_PASSWORD=$password
OSTRA_TEST_CA_FILE=$dir/ca.crt
OSTRA_TEST_DOVECOT_FULL_CONF=$dir/full/dovecot.conf
OSTRA_TEST_DOVECOT_BASIC_CONF=$dir/basic/dovecot.conf
EOF
chmod 0644 "$dir/env.tmp"
mv "$dir/env.tmp" "$dir/env"
echo "testenv: Dovecot on 127.0.0.1 ports ${ports[*]}; settings in $dir/env"
