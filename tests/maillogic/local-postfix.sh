#!/bin/sh
# Starts or stops a private Postfix (with a private Dovecot for SMTP AUTH)
# for the sending tests. Never touches the system instances: every file,
# queue, socket and log lies under DIR.
#
#   local-postfix.sh start DIR SMTP_PORT SMTPS_PORT USER PASSWORD DOMAIN
#     DIR must hold server.pem and server.key (certificate and key).
#     Mail to any address of DOMAIN is delivered into DIR/mail/<address>/.
#   local-postfix.sh stop DIR
set -e
cmd=$1
dir=$2
if [ "$cmd" = stop ]; then
  postfix -c "$dir/postfix" stop >/dev/null 2>&1 || true
  if [ -f "$dir/dovecot/run/master.pid" ]; then
    pid=$(cat "$dir/dovecot/run/master.pid")
    kill "$pid" 2>/dev/null || true
    n=0
    while kill -0 "$pid" 2>/dev/null && [ $n -lt 50 ]; do sleep 0.1; n=$((n + 1)); done
  fi
  exit 0
fi
smtp=$3
smtps=$4
user=$5
password=$6
domain=$7

uid=$(id -u postfix)
gid=$(id -g postfix)
mkdir -p "$dir/postfix" "$dir/queue" "$dir/data" "$dir/mail" "$dir/dovecot/run"
chown "$uid:$gid" "$dir/data" "$dir/mail"
chmod 755 "$dir"

# Dovecot: only its SASL service, over a socket Postfix's smtpd reaches.
cat > "$dir/dovecot/users" <<EOT
$user:{PLAIN}$password
EOT
chmod 644 "$dir/dovecot/users"
cat > "$dir/dovecot/dovecot.conf" <<EOT
base_dir = $dir/dovecot/run
state_dir = $dir/dovecot/run
protocols =
log_path = $dir/dovecot/dovecot.log
ssl = no
auth_mechanisms = plain login cram-md5
disable_plaintext_auth = no
passdb {
  driver = passwd-file
  args = scheme=PLAIN $dir/dovecot/users
}
userdb {
  driver = static
  args = uid=$uid gid=$gid home=$dir/mail
}
service auth {
  unix_listener auth-client {
    mode = 0666
  }
}
EOT
dovecot -c "$dir/dovecot/dovecot.conf"

echo "$domain x" > "$dir/postfix/vdomains"
cat > "$dir/postfix/main.cf" <<EOT
compatibility_level = 3.6
queue_directory = $dir/queue
data_directory = $dir/data
mail_owner = postfix
setgid_group = postdrop
myhostname = localhost.localdomain
mydomain = localdomain
myorigin = localhost.localdomain
mydestination =
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
mynetworks = 127.0.0.0/8
relayhost =
smtp_host_lookup = native
smtpd_banner = \$myhostname ESMTP
maillog_file = $dir/postfix.log
maillog_file_prefixes = $dir
virtual_mailbox_domains = $domain
virtual_mailbox_base = $dir/mail
virtual_mailbox_maps = static:box/
virtual_uid_maps = static:$uid
virtual_gid_maps = static:$gid
virtual_minimum_uid = $uid
smtpd_tls_cert_file = $dir/server.pem
smtpd_tls_key_file = $dir/server.key
smtpd_tls_security_level = may
smtpd_sasl_auth_enable = yes
smtpd_sasl_type = dovecot
smtpd_sasl_path = $dir/dovecot/run/auth-client
smtpd_tls_auth_only = no
smtpd_relay_restrictions = permit_sasl_authenticated, reject_unauth_destination
# One address of the domain is refused at RCPT, for the tests of failed
# recipients.
smtpd_recipient_restrictions = check_recipient_access inline:{ { refused@$domain = 550 5.1.1 No such user } },
  permit_sasl_authenticated, reject_unauth_destination
message_size_limit = 20480000
EOT
# The default services without chroot (the queue holds no system files),
# with the SMTP server on our own ports only.
sed -n '1,79p' /usr/share/postfix/master.cf.dist | grep -v '^#' | grep -v '^smtp[[:space:]]*inet' |
  awk '/^[a-z]/ { $5 = "n" } { print }' > "$dir/postfix/master.cf"
cat >> "$dir/postfix/master.cf" <<EOT
127.0.0.1:$smtp inet n - n - - smtpd
127.0.0.1:$smtps inet n - n - - smtpd -o smtpd_tls_wrappermode=yes
EOT
postfix -c "$dir/postfix" check >/dev/null 2>&1 || true
postfix -c "$dir/postfix" start >/dev/null 2>&1
