-- For a server of a test's own: every connection but the socket's must use TLS.
SET GLOBAL require_secure_transport = ON;
