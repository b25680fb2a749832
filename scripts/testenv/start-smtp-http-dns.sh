#!/usr/bin/env bash
# Starts the SMTP, HTTPS and DNS servers of the test environment, after start.sh (which makes the run's CA
# and the Dovecot instances the SMTP server delivers into). Appends KEY=VALUE lines to the same env file.
#
# SMTP (python3-aiosmtpd): implicit TLS, STARTTLS-required and plain listeners; AUTH PLAIN, LOGIN,
#   CRAM-MD5 and XOAUTH2 against the Dovecot test password (XOAUTH2: the run's OAuth access token);
#   accepted mail goes through dovecot-lda into the recipient's INBOX of the "full" instance.
# HTTPS: autoconfig, Autodiscover, OAuth token and image fixtures (see https_server.py) for many test
#   host names, all served on one port; clients reach them through connection rules.
# DNS (dnsmasq): SRV and A records for the test domains, authoritative for ".test".
set -euo pipefail

dir=${OSTRA_TESTENV_DIR:-/tmp/ostra-testenv-$(id -u)}
here=$(cd "$(dirname "$0")" && pwd)
python=/usr/bin/python3
if [ ! -f "$dir/env" ] || [ ! -f "$dir/ca.key" ]; then
  echo "start-smtp-http-dns.sh: run start.sh first (no CA or env file in $dir)" >&2
  exit 1
fi
"$here/stop-smtp-http-dns.sh" >/dev/null 2>&1 || true
mkdir -p "$dir/send"
cd "$dir/send"
get() { grep -E "^$1=" "$dir/env" | tail -n 1 | cut -d= -f2-; }

# --- certificate for the HTTPS host names -------------------------------------------------------------
san="IP:127.0.0.1"
while read -r domain; do
  san="$san,DNS:$domain,DNS:*.$domain"
done < <("$python" "$here/https_server.py" --print-domains)
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=ostra https fixtures" \
  -keyout https.key -out https.csr 2>/dev/null
printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$san" > https.ext
openssl x509 -req -in https.csr -CA "$dir/ca.crt" -CAkey "$dir/ca.key" -CAcreateserial -days 2 -extfile https.ext \
  -out https.crt 2>/dev/null
chmod 0600 https.key

# --- secrets and ports --------------------------------------------------------------------------------
get OSTRA_TEST_IMAP_PASSWORD > password
openssl rand -hex 16 | sed 's/^/ya29.test-/' > oauth-token
chmod 0600 password oauth-token
read -r -a ports < <("$python" - <<'PY'
import socket
socks = []
for _ in range(5):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    socks.append(s)
u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
# The DNS port must be free for both UDP and TCP.
while True:
    t = socket.socket()
    t.bind(("127.0.0.1", 0))
    try:
        u.bind(("127.0.0.1", t.getsockname()[1]))
        break
    except OSError:
        t.close()
socks.append(t)
print(" ".join(str(s.getsockname()[1]) for s in socks))
PY
)
smtp_ssl=${ports[0]} smtp_starttls=${ports[1]} smtp_plain=${ports[2]} https_port=${ports[3]} closed_port=${ports[4]}
dns_port=${ports[5]}

# --- servers ------------------------------------------------------------------------------------------
setsid "$python" "$here/smtp_server.py" --ssl-port "$smtp_ssl" --starttls-port "$smtp_starttls" \
  --plain-port "$smtp_plain" --cert "$dir/server.crt" --key "$dir/server.key" --password-file password \
  --oauth-token-file oauth-token --dovecot-conf "$(get OSTRA_TEST_DOVECOT_FULL_CONF)" \
  </dev/null >smtp.log 2>&1 &
echo $! > smtp.pid
mkdir -p -m 0700 "$dir/updates"
setsid "$python" "$here/https_server.py" --port "$https_port" --cert https.crt --key https.key \
  --oauth-token-file oauth-token --update-dir "$dir/updates" --imap-ssl-port "$(get OSTRA_TEST_IMAP_SSL_PORT)" \
  --imap-plain-port "$(get OSTRA_TEST_IMAP_PLAIN_PORT)" --smtp-ssl-port "$smtp_ssl" --smtp-plain-port "$smtp_plain" \
  </dev/null >https.log 2>&1 &
echo $! > https.pid

cat > dnsmasq.conf <<EOF2
port=$dns_port
listen-address=127.0.0.1
bind-interfaces
no-resolv
no-hosts
no-poll
local=/test/
user=$(id -un)
pid-file=$dir/send/dnsmasq.pid
# srv-ok.test: IMAPS and submission (no implicit-TLS submission).
srv-host=_imaps._tcp.srv-ok.test,imap.srv-ok.test,993,0,0
srv-host=_submission._tcp.srv-ok.test,smtp.srv-ok.test,587,0,0
host-record=imap.srv-ok.test,127.0.0.1
host-record=smtp.srv-ok.test,127.0.0.1
# srv-fallback.test: IMAPS says "not here" ("."), so plain IMAP; two submissions records by priority,
# the better one with port 0.
srv-host=_imaps._tcp.srv-fallback.test
srv-host=_imap._tcp.srv-fallback.test,mail.srv-fallback.test,1143,0,0
srv-host=_submissions._tcp.srv-fallback.test,backup.srv-fallback.test,2465,20,0
srv-host=_submissions._tcp.srv-fallback.test,primary.srv-fallback.test,0,10,0
# srv-dot.test: every service says "not here".
srv-host=_imaps._tcp.srv-dot.test
srv-host=_imap._tcp.srv-dot.test
srv-host=_submissions._tcp.srv-dot.test
srv-host=_submission._tcp.srv-dot.test
EOF2
dnsmasq --conf-file=dnsmasq.conf

# Wait until every listener answers.
for port in "$smtp_ssl" "$smtp_starttls" "$smtp_plain" "$https_port" "$dns_port"; do
  for _ in $(seq 1 200); do
    if "$python" -c "import socket; socket.create_connection(('127.0.0.1', $port), 0.2).close()" 2>/dev/null; then
      break
    fi
    sleep 0.05
  done
done

cat >> "$dir/env" <<EOF2
OSTRA_TEST_SMTP_HOST=127.0.0.1
OSTRA_TEST_SMTP_SSL_PORT=$smtp_ssl
OSTRA_TEST_SMTP_STARTTLS_PORT=$smtp_starttls
OSTRA_TEST_SMTP_PLAIN_PORT=$smtp_plain
OSTRA_TEST_SMTP_MAX_BYTES=26214400
OSTRA_TEST_HTTPS_PORT=$https_port
OSTRA_TEST_CLOSED_PORT=$closed_port
OSTRA_TEST_DNS_SERVER=127.0.0.1:$dns_port
OSTRA_TEST_ISPDB_HOST=ispdb.test
OSTRA_TEST_OAUTH_TOKEN_URL=https://oauth.test/token
OSTRA_TEST_OAUTH_ACCESS_TOKEN=$(cat oauth-token)
EOF2
echo "testenv: SMTP on 127.0.0.1 ports $smtp_ssl (TLS) $smtp_starttls (STARTTLS) $smtp_plain (plain); HTTPS $https_port; DNS $dns_port"
