// Releasing what each part of a request record owns: the caller's settings,
// the authentication state, the connection, the last response, the body and
// where the last exchange went.
#include "bexut.h"
#include "request/request.h"
#include "util/inflater.h"

namespace {

// Takes a request's resources away, either part by part for a full release or singly while the
// request lives on. Each helper clears its field before it frees or closes what the field held, so
// calling it again finds nothing and does no harm. Full and partial releases share these helpers.
void drop_pending_bytes(bexta_rtctx *rt, request_connection *conn) {
  conn->pending_pos = nullptr;
  conn->pending_len = 0;
  release_owned(rt, &conn->pending_buf);
}

void end_session(request_connection *conn) {
  plat_tls *session = conn->tls;
  conn->tls = nullptr;
  if (session) plat_tls_close(session);
}

void close_socket(request_connection *conn) {
  plat_socket sock = conn->sock;
  // Zero stands for no socket, so a second close is skipped instead of reaching a handle the
  // platform may have reused.
  conn->sock = 0;
  if (sock != 0) plat_close(sock);
}

}  // namespace

// Takes the field's address so that it can null the caller's pointer as well as free the block.
void release_owned(bexta_rtctx *rt, char **field) {
  char *block = *field;
  *field = nullptr;
  if (block) heap_free(rt, block);
}

void release_entryarr(bexen_entryarr **field) {
  bexen_entryarr *arr = *field;
  *field = nullptr;
  if (arr) bexenfe_free_entryarr(arr);
}

void release_settings(bexta_rtctx *rt, request_settings *settings) {
  for (char **text : {&settings->url, &settings->host, &settings->path, &settings->user,
                      &settings->password, &settings->method_name, &settings->headers_origin.host})
    release_owned(rt, text);
  release_entryarr(&settings->headers);
  release_entryarr(&settings->form);
}

void release_auth_state(bexta_rtctx *rt, request_auth *auth) {
  for (char **text : {&auth->realm, &auth->nonce, &auth->opaque, &auth->stale, &auth->host})
    release_owned(rt, text);
}

void release_proxy_auth_state(bexta_rtctx *rt, request_proxy_auth *auth) {
  for (char **text : {&auth->realm, &auth->nonce, &auth->opaque, &auth->stale})
    release_owned(rt, text);
}

void release_connection(bexta_rtctx *rt, request_connection *conn) {
  drop_pending_bytes(rt, conn);
  release_coding(rt, &conn->coding);
  // The session says goodbye over the socket, so it ends first.
  end_session(conn);
  if (plat_tls *block = conn->tls_block) {
    conn->tls_block = nullptr;
    heap_free(rt, block);
  }
  close_socket(conn);
}

void release_response(bexta_rtctx *rt, request_response *resp) {
  for (char **text : {&resp->reason, &resp->transfer_encoding, &resp->body_buf})
    release_owned(rt, text);
  release_entryarr(&resp->headers);
}

void release_coding(bexta_rtctx *rt, bexta_coding_state *coding) {
  inflater *reader = coding->reader;
  coding->reader = nullptr;
  inflater_release(reader);
  release_owned(rt, &coding->input);
  *coding = bexta_coding_state{};
}

void drop_pending(bexta_ctx *ctx, bexta_request *req) {
  drop_pending_bytes(ctx->rtctx, &req->conn);
}

// The socket and tls_block stay, so the connection can still be closed or released afterwards.
void end_tls(bexta_request *req) { end_session(&req->conn); }

// Pending bytes and tls_block remain: drop_pending clears the former, release_connection both.
void close_connection(bexta_request *req) {
  end_session(&req->conn);
  close_socket(&req->conn);
}

void release_body(bexta_rtctx *rt, request_body *body) {
  release_owned(rt, &body->bytes);
  *body = request_body{};
}

void release_outcome(bexta_rtctx *rt, request_outcome *outcome) {
  release_owned(rt, &outcome->url);
  release_owned(rt, &outcome->peer);
}
