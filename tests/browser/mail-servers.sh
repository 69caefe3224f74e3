#!/bin/sh
# Starts or stops a private Postfix (SMTP) and Dovecot (IMAP) on 127.0.0.1
# for the browser test. Every file, queue, socket and log lies under DIR;
# the system's own instances and configuration are never touched. Postfix
# delivers every address of DOMAIN into the one maildir DIR/mail/box, which
# Dovecot serves over IMAP (no TLS) to USER with PASSWORD.
#
#   mail-servers.sh start DIR SMTP_PORT IMAP_PORT USER PASSWORD DOMAIN
#   mail-servers.sh stop DIR
set -e
cmd=$1
dir=$2
if [ "$cmd" = stop ]; then
  postfix -c "$dir/postfix" stop > /dev/null 2>&1 || true
  if [ -f "$dir/dovecot/run/master.pid" ]; then
    pid=$(cat "$dir/dovecot/run/master.pid")
    kill "$pid" 2> /dev/null || true
    n=0
    while kill -0 "$pid" 2> /dev/null && [ $n -lt 50 ]; do sleep 0.1; n=$((n + 1)); done
  fi
  exit 0
fi
smtp=$3
imap=$4
user=$5
password=$6
domain=$7
uid=$(id -u postfix)
gid=$(id -g postfix)
mkdir -p "$dir/postfix" "$dir/queue" "$dir/data" "$dir/mail/box" "$dir/dovecot/run" "$dir/dovecot/home"
chown "$uid:$gid" "$dir/data" "$dir/mail" "$dir/mail/box" "$dir/dovecot/home"
chmod 755 "$dir"

printf '%s:{PLAIN}%s\n' "$user" "$password" > "$dir/dovecot/users"
cat > "$dir/dovecot/dovecot.conf" <<EOT
base_dir = $dir/dovecot/run
state_dir = $dir/dovecot/run
log_path = $dir/dovecot/dovecot.log
protocols = imap
listen = 127.0.0.1
ssl = no
disable_plaintext_auth = no
auth_mechanisms = plain login
first_valid_uid = 0
first_valid_gid = 0
mail_location = maildir:$dir/mail/box
passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%u $dir/dovecot/users
}
userdb {
  driver = static
  args = uid=$uid gid=$gid home=$dir/dovecot/home
}
service auth {
  user = root
}
service auth-worker {
  user = root
}
service imap-login {
  chroot =
  inet_listener imap {
    port = $imap
  }
  inet_listener imaps {
    port = 0
  }
}
service anvil {
  chroot =
}
EOT
dovecot -c "$dir/dovecot/dovecot.conf"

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
smtpd_tls_security_level = none
smtpd_relay_restrictions = permit_mynetworks, reject_unauth_destination
message_size_limit = 20480000
EOT
# The default services without chroot (the queue holds no system files),
# with the SMTP server on our own port only.
sed -n '1,79p' /usr/share/postfix/master.cf.dist | grep -v '^#' | grep -v '^smtp[[:space:]]*inet' |
  awk '/^[a-z]/ { $5 = "n" } { print }' > "$dir/postfix/master.cf"
echo "127.0.0.1:$smtp inet n - n - - smtpd" >> "$dir/postfix/master.cf"
postfix -c "$dir/postfix" check > /dev/null 2>&1 || true
postfix -c "$dir/postfix" start > /dev/null 2>&1
# Ready when both listeners answer.
n=0
until python3 -c "import socket,sys; [socket.create_connection(('127.0.0.1', p), 1).close() for p in ($smtp, $imap)]" 2> /dev/null; do
  n=$((n + 1))
  [ $n -lt 100 ] || { echo "mail-servers: no answer"; cat "$dir/dovecot/dovecot.log" "$dir/postfix.log" 2> /dev/null; exit 1; }
  sleep 0.1
done
