/*
 * Gives callers on any thread handles to SIP transactions, while the transaction tables stay on
 * one strand. Calls that touch the tables prepare their data first, then dispatch a lambda to that
 * strand. A handle shares a state object with the table entry and reaches the endpoint through a
 * weak pointer, so its actions do nothing once the endpoint is gone. Responses come back through a
 * channel in the shared state, and new requests wait in one queue per kind. An endpoint is made by
 * criar, starts reading in executar and ends through fechar or when the transport ends.
 */
#include "sip/pilha/endpoint.hpp"

#include "nucleo/aleatorio.hpp"
#include "sip/pilha/endpoint_interno.hpp"
#include "sip/pilha/serializador.hpp"
#include "sip/pilha/via.hpp"

#include <asio/co_spawn.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <system_error>

namespace brivo::sip::pilha {

// Empty when the top Via can't be read or carries neither received nor rport. An rport of 40000
// without received gives the Via's own host with port 40000; a received without rport gives that
// host and no port.
std::optional<EnderecoPublico> endereco_publico_da_resposta(const Mensagem& resposta) {
    auto via = via_do_topo(resposta);
    if (!via.ok()) return std::nullopt;
    auto rec = via->received();
    if (!rec || rec->empty()) {
        if (!via->rport()) return std::nullopt;
        return EnderecoPublico{via->host, via->rport()};
    }
    return EnderecoPublico{std::string(*rec), via->rport()};
}

// ---- pontas ----

TransacaoCliente::TransacaoCliente(std::shared_ptr<EstadoCliente> estado) : estado_(std::move(estado)) {}
// Raises an atomic flag without going through the strand; the table entry has its own reference to
// the state.
TransacaoCliente::~TransacaoCliente() { estado_->abandonada = true; }

const Mensagem& TransacaoCliente::requisicao() const { return estado_->requisicao; }

asio::awaitable<nucleo::Resultado<Mensagem, ErroSip>> TransacaoCliente::proxima_resposta() {
    // This local copy keeps the state alive if the handle is destroyed while the coroutine is
    // suspended.
    auto estado = estado_;
    std::optional<Mensagem> m;
    bool cancelada = false;
    try {
        m = co_await estado->leitor.receber();
    } catch (const std::system_error& e) {
        // Only a cancelled wait becomes an error result; any other system error goes on to the
        // caller.
        if (e.code() != asio::error::operation_aborted) throw;
        cancelada = true;
    }
    if (m) co_return std::move(*m);
    if (cancelada)
        co_return nucleo::falha(ErroSip{TipoErroSip::transacao, "espera cancelada",
                                        estado->requisicao.metodo + " " + estado->branch});
    // Reached when the channel closed with nothing left to read. A stored error explains why;
    // without one the transaction simply ended. The lock is needed because the strand writes the
    // error.
    std::lock_guard t(estado->m);
    if (estado->erro) co_return nucleo::falha(*estado->erro);
    co_return nucleo::falha(ErroSip{TipoErroSip::transacao, "Transaction finished",
                                    estado->requisicao.metodo + " " + estado->branch});
}

asio::awaitable<nucleo::Resultado<Mensagem, ErroSip>> TransacaoCliente::resposta_final() {
    for (;;) {
        auto r = co_await proxima_resposta();
        // An error must end the loop too, or a finished transaction would be polled forever. With
        // 100, 180 and 200 arriving, the first two are dropped and the third is returned.
        if (!r.ok() || r->status >= 200) co_return r;
    }
}

void TransacaoCliente::encerrar() {
    auto ep = estado_->endpoint.lock();
    if (!ep) return;
    asio::dispatch(ep->interno()->strand, [ep, st = estado_] {
        auto& in = *ep->interno();
        // Client keys leave sent_by empty, as in enviar; a filled one would miss the entry.
        Chave chave{st->branch, st->requisicao.metodo, {}};
        auto it = in.clientes.find(chave);
        // No entry means the transaction has already ended. Comparing the state keeps this handle
        // from ending a different transaction stored under the same branch and method.
        if (it == in.clientes.end() || it->second.estado != st) return;
        executar_cliente(*ep, in, chave, Acoes{Encerrar{}});
    });
}

TransacaoServidor::TransacaoServidor(std::shared_ptr<EstadoServidor> estado) : estado_(std::move(estado)) {}

TransacaoServidor::~TransacaoServidor() {
    auto ep = estado_->endpoint.lock();
    if (!ep) return;
    // The key comes from the request, so it has to be computed while the state is still held.
    auto chave = chave_servidor(estado_->requisicao, estado_->requisicao.metodo);
    if (!chave) return;
    // A nossa parte do estado sai antes do post: o strand pode rodá-lo noutra thread antes de
    // este destrutor terminar, e então a entrada ainda não seria a única dona.
    estado_.reset();
    // With post the job never runs inside this destructor, even when the handle dies on the
    // strand, so table code isn't entered in the middle of whatever released it.
    asio::post(ep->interno()->strand, [ep, chave = *chave] { largar_corpo_sem_dono(*ep->interno(), chave); });
}
const Mensagem& TransacaoServidor::requisicao() const { return estado_->requisicao; }
const EnderecoTransporte& TransacaoServidor::origem() const { return estado_->origem; }
bool TransacaoServidor::cancelada() const { return estado_->cancelada; }
const std::string& TransacaoServidor::tag() const { return estado_->tag; }

// Builds the message from the stored request and sends nothing; the result still has to go to
// responder.
Mensagem TransacaoServidor::montar_resposta(std::uint16_t status, std::string razao) const {
    return montar_resposta_para(estado_->requisicao, estado_->tag, status, std::move(razao));
}

void TransacaoServidor::responder(Mensagem resposta) {
    auto ep = estado_->endpoint.lock();
    if (!ep) return;
    auto chave = chave_servidor(estado_->requisicao, estado_->requisicao.metodo);
    if (!chave) return;
    // On the strand this runs at once; from another thread it is queued, so returning from
    // responder doesn't mean the response has gone out. The captured pointer keeps the endpoint
    // alive until then.
    asio::dispatch(ep->interno()->strand, [ep, chave = *chave, r = std::move(resposta)]() mutable {
        responder_servidor(*ep, *ep->interno(), chave, std::move(r));
    });
}

void TransacaoServidor::responder_sem_repeticao(Mensagem resposta) {
    auto ep = estado_->endpoint.lock();
    if (!ep) return;
    auto chave = chave_servidor(estado_->requisicao, estado_->requisicao.metodo);
    if (!chave) return;
    asio::dispatch(ep->interno()->strand, [ep, chave = *chave, r = std::move(resposta)]() mutable {
        responder_servidor(*ep, *ep->interno(), chave, std::move(r), false);
    });
}

// Carries only the key, because the response to send again is kept in the table entry and not in
// this handle.
void TransacaoServidor::repetir_resposta() {
    auto ep = estado_->endpoint.lock();
    if (!ep) return;
    auto chave = chave_servidor(estado_->requisicao, estado_->requisicao.metodo);
    if (!chave) return;
    asio::dispatch(ep->interno()->strand, [ep, chave = *chave] { repetir_resposta_servidor(*ep, *ep->interno(), chave); });
}

// ---- endpoint ----

Endpoint::Endpoint(asio::any_io_executor ex, OpcoesEndpoint opcoes, std::shared_ptr<Transporte> t,
                   EnderecoTransporte central)
    : opcoes_(std::move(opcoes)),
      local_(t->local()),
      central_(central),
      interno_(std::make_unique<Interno>(ex, std::move(t))) {}

std::shared_ptr<Endpoint> Endpoint::criar(asio::any_io_executor ex, OpcoesEndpoint opcoes,
                                          std::shared_ptr<Transporte> transporte,
                                          EnderecoTransporte central,
                                          const nucleo::TokenCancelamento& token) {
    // The transport decides the protocol, whatever the caller had put in central. It must be read
    // before the next line moves the transport away.
    central.protocolo = transporte->protocolo();
    std::shared_ptr<Endpoint> ep(new Endpoint(ex, std::move(opcoes), std::move(transporte), central));
    ep->sessao_ = token;
    // Registered here and not in the constructor, since a weak pointer to the endpoint needs a
    // shared_ptr that already owns it. Being weak, it doesn't let the callback prolong the
    // endpoint's life.
    ep->registro_cancelamento_ = token.ao_cancelar([fraco = std::weak_ptr<Endpoint>(ep)] {
        if (auto e = fraco.lock()) e->fechar();
    });
    return ep;
}

// Closes the transport directly because fechar calls shared_from_this, which can't work once the
// last owner is gone.
Endpoint::~Endpoint() {
    // Sem corrotina pendurada: o transporte fecha e os timers morrem com a tabela.
    interno_->transporte->fechar();
}

asio::awaitable<ErroSip> Endpoint::executar() {
    auto self = shared_from_this();
    asio::dispatch(interno_->strand, [self] {
        auto& in = *self->interno_;
        // A second call to executar, or one made after closing, doesn't start the transport again;
        // it only waits for the reason below.
        if (in.iniciado || in.encerrado) return;
        in.iniciado = true;
        // The endpoint owns the transport, so callbacks holding a strong pointer could keep both
        // alive forever.
        std::weak_ptr<Endpoint> fraco = self;
        in.transporte->iniciar(ReceptorTransporte{
            [fraco](std::string bruto, EnderecoTransporte origem) {
                auto ep = fraco.lock();
                if (!ep) return;
                asio::dispatch(ep->interno_->strand, [ep, b = std::move(bruto), origem]() mutable {
                    receber(*ep, *ep->interno_, std::move(b), origem);
                });
            },
            [fraco](ErroSip motivo) {
                auto ep = fraco.lock();
                if (!ep) return;
                // Cancelar a sessão fecha o transporte e o endpoint ao mesmo tempo; quem
                // espera o fim vê a causa (a sessão), não a ordem em que os dois fecharam.
                if (ep->sessao_.cancelado()) motivo = ErroSip{TipoErroSip::endpoint, "endpoint fechado", {}};
                asio::dispatch(ep->interno_->strand, [ep, m = std::move(motivo)]() mutable {
                    encerrar_endpoint(*ep->interno_, std::move(m));
                });
            }});
    });
    std::optional<ErroSip> motivo;
    try {
        // The channel has a single slot and this receive empties it, which leaves room to put the
        // reason back for the next waiter.
        motivo = co_await interno_->fim_leitor.receber();
    } catch (const std::system_error& e) {
        if (e.code() != asio::error::operation_aborted) throw;
    }
    // Sem motivo, só um cancelamento da espera (o canal nunca fecha).
    if (!motivo) co_return ErroSip{TipoErroSip::endpoint, "espera cancelada", {}};
    // Outros que esperarem depois também precisam do motivo.
    interno_->fim.tentar_enviar(*motivo);
    co_return *motivo;
}

void Endpoint::fechar() {
    auto self = shared_from_this();
    // Uses the same encerrar_endpoint as a transport that ends by itself, so both endings follow
    // one path on the strand.
    asio::dispatch(interno_->strand, [self] {
        encerrar_endpoint(*self->interno_, ErroSip{TipoErroSip::endpoint, "endpoint fechado", {}});
    });
}

asio::strand<asio::any_io_executor> Endpoint::strand() const { return interno_->strand; }

void Endpoint::conferir_strand(const char* onde) const { nucleo::conferir_strand(interno_->strand, onde); }

UriSip Endpoint::contato(std::string_view usuario) const {
    return montar_uri_sip(usuario, local_.ip.to_string(), local_.porta, local_.protocolo);
}

// Builds the message on the caller's thread and returns the handle at once. Failures aren't
// reported here: a failed draw or a closed endpoint appears as the error of the first wait on the
// handle.
std::shared_ptr<TransacaoCliente> Endpoint::enviar(Mensagem req) {
    auto st = std::make_shared<EstadoCliente>();
    st->endpoint = weak_from_this();
    st->invite = req.metodo == "INVITE";
    // RFC 3261 §9.1: o CANCEL leva o Via do topo do pedido que cancela, com o mesmo branch; a
    // transação dele se separa da do INVITE pelo método do CSeq.
    std::optional<std::string> branch_do_cancelado;
    std::optional<ErroSip> sem_branch;
    // A CANCEL whose top Via is unreadable or has no branch falls through and gets a new Via like
    // any other request.
    if (req.metodo == "CANCEL")
        if (auto v = via_do_topo(req); v.ok() && v->branch() && !v->branch()->empty())
            branch_do_cancelado = std::string(*v->branch());
    if (branch_do_cancelado) {
        st->branch = std::move(*branch_do_cancelado);
    } else {
        auto sorteio = novo_branch();
        if (!sorteio) sem_branch = ErroSip{TipoErroSip::transacao, sorteio.erro(), std::string(req.metodo)};
        // When the draw fails the branch is just the cookie, but the job below stops such a
        // request before it reaches the table or the transport.
        st->branch = std::string(cookie_branch) + (sorteio ? *sorteio : std::string());
        Via via;
        via.transporte = std::string(nome_protocolo(local_.protocolo));
        via.host = local_.ip.to_string();
        via.tipo_host = local_.ip.is_v6() ? TipoHost::ipv6 : TipoHost::ipv4;
        via.porta = local_.porta;
        via.parametros.push_back({"branch", st->branch});
        // RFC 3581: pedimos que a resposta volte à porta de onde saiu e que o Via diga onde nos viu.
        via.parametros.push_back({"rport", std::nullopt});
        // It goes on top because a response is matched to its transaction by the topmost Via.
        req.adicionar_no_topo("Via", escrever(via));
    }
    if (!req.buscar("Max-Forwards")) req.adicionar("Max-Forwards", "70");
    if (!req.buscar("User-Agent")) req.adicionar("User-Agent", opcoes_.user_agent);
    // The text is serialized only after the last header is added, so it matches the stored
    // request. Both are set before the dispatch that hands the state to the strand.
    st->requisicao = std::move(req);
    st->bruto = serializar(st->requisicao);
    auto ponta = std::make_shared<TransacaoCliente>(st);

    auto self = shared_from_this();
    asio::dispatch(interno_->strand, [self, st, sem_branch] {
        auto& in = *self->interno_;
        // Sem branch sorteado a transação nem começa: falha como num endpoint já encerrado.
        if (in.encerrado || sem_branch) {
            {
                // The inner scope releases the lock before the channel closes, so a reader woken
                // by the close finds the error in place and the mutex free.
                std::lock_guard t(st->m);
                st->erro = sem_branch ? *sem_branch : in.motivo_fim;
            }
            st->respostas.fechar();
            return;
        }
        // An ACK gets no response, so it never enters the table; closing the channel makes a wait
        // on the handle finish immediately.
        if (st->requisicao.metodo == "ACK") {
            enviar_bruto(*self, in, st->requisicao, st->bruto, self->central_);
            st->respostas.fechar();
            return;
        }
        // The state machines need to know this because SIP requests are retransmitted over UDP and
        // not over TCP or TLS.
        bool confiavel = self->local_.protocolo != Protocolo::udp;
        Chave chave{st->branch, st->requisicao.metodo, {}};
        EntradaCliente e{st->invite ? std::variant<ClienteInvite, ClienteNaoInvite>(
                                          ClienteInvite(confiavel, self->opcoes_.timers))
                                    : std::variant<ClienteInvite, ClienteNaoInvite>(
                                          ClienteNaoInvite(confiavel, self->opcoes_.timers)),
                         st, {}, {}};
        // The entry has to be in the table before the first actions run, since executar_cliente is
        // given only the key. The machine is started through the stored entry because the local
        // one has been moved from.
        auto [pos, _] = in.clientes.emplace(chave, std::move(e));
        auto acoes = std::visit([](auto& m) { return m.iniciar(); }, pos->second.maquina);
        executar_cliente(*self, in, chave, std::move(acoes));
    });
    return ponta;
}

asio::awaitable<std::optional<std::shared_ptr<TransacaoServidor>>> Endpoint::proxima_requisicao(Filas filas) {
    using Lida = std::optional<std::shared_ptr<TransacaoServidor>>;
    const auto bits = static_cast<unsigned>(filas);
    // As filas vivem no strand: a leitura roda nele e volta a quem chama. A lambda fica fora da
    // expressão do co_await (g++ 12 destrói duas vezes um temporário com capturas criado ali).
    auto ler = [self = shared_from_this(), bits]() -> asio::awaitable<Lida> {
        auto& in = *self->interno_;
        for (;;) {
            nucleo::conferir_strand(in.strand, "endpoint: proxima_requisicao");
            // Tested before the queues, so once they are closed nothing still waiting in them is
            // handed out.
            if (in.filas_fechadas) co_return std::nullopt;
            for (std::size_t tipo = 0; tipo < in.filas.size(); ++tipo) {
                auto& f = in.filas[tipo];
                // Each bit selects the queue of the same index. With fora_de_dialogo, 6, queue 0
                // is skipped (6 & 1 is 0) while queues 1 and 2 match (6 & 2, 6 & 4). Going up from
                // index 0 also gives the priority order.
                if (!(bits & (1u << tipo)) || f.empty()) continue;
                auto t = std::move(f.front());
                f.pop_front();
                co_return t;
            }
            // Nothing suspends between finding the queues empty and registering here, so an
            // arrival on the strand can't slip by unnoticed. Waking is only a hint: the loop looks
            // again, as another reader may have taken the request.
            auto acordar = nucleo::canal_unico<bool>();
            in.leitores.push_back({bits, std::move(acordar.first)});
            try {
                (void)co_await acordar.second.receber();
            } catch (const std::system_error& e) {
                // Cancelada, a espera não tirou nada: o leitor que fica na lista só é descartado.
                if (e.code() != asio::error::operation_aborted) throw;
                // A cancelled wait and a closed endpoint both give an empty result, so the caller
                // can't tell them apart by it.
                co_return std::nullopt;
            }
        }
    };
    auto leitura = asio::co_spawn(interno_->strand, std::move(ler), asio::use_awaitable);
    co_return co_await std::move(leitura);
}

void Endpoint::definir_receptor_2xx(std::function<void(Mensagem)> receptor) {
    auto self = shared_from_this();
    asio::dispatch(interno_->strand, [self, r = std::move(receptor)]() mutable {
        self->interno_->receptor_2xx = std::move(r);
    });
}

void Endpoint::definir_ganchos_dialogo(GanchosDialogo ganchos) {
    auto self = shared_from_this();
    // Replaces the whole set, so a hook left empty in the new one clears the hook set before.
    asio::dispatch(interno_->strand, [self, g = std::move(ganchos)]() mutable {
        self->interno_->ganchos = std::move(g);
    });
}

std::optional<EnderecoPublico> Endpoint::endereco_publico() const {
    // Read without going through the strand, so this value has its own mutex; the copy is made
    // while it is held.
    std::lock_guard t(interno_->m_publico);
    return interno_->publico;
}

asio::awaitable<std::string> Endpoint::descrever() const {
    auto self = shared_from_this();
    // A lambda com captura fica fora da expressão do co_await (g++ 12 destrói duas vezes um
    // temporário com capturas criado ali dentro).
    auto ler_tabela = [self]() -> asio::awaitable<std::string> {
        std::string s;
        auto estado = [](auto& maquina) {
            return nome_estado(std::visit([](auto& m) { return m.estado(); }, maquina));
        };
        for (auto& [k, e] : self->interno_->clientes)
            s += fmt::format("{:<9} {:<11} cliente  {}\n", k.metodo, estado(e.maquina), k.branch);
        for (auto& [k, e] : self->interno_->servidores) {
            s += fmt::format("{:<9} {:<11} servidor {}", k.metodo, estado(e.maquina), k.branch);
            // Shows only the size of the body, and only when there is one: 120 bytes add " corpo
            // 120".
            if (auto n = e.estado->requisicao.corpo.size()) s += fmt::format(" corpo {}", n);
            s += '\n';
        }
        co_return s;
    };
    co_return co_await asio::co_spawn(interno_->strand, std::move(ler_tabela), asio::use_awaitable);
}

// Returned without the cookie prefix, which enviar adds when it builds the Via.
nucleo::Resultado<std::string> Endpoint::novo_branch() { return nucleo::sortear_hex(10); }
// A tag local dos diálogos que o par abre: oito caracteres de A–Z, a–z e 0–9.
nucleo::Resultado<std::string> Endpoint::nova_tag() { return nucleo::sortear_alfanumerico(8); }
nucleo::Resultado<std::string> Endpoint::novo_call_id() {
    auto id = nucleo::sortear_hex(12);
    // A failed draw is passed on as it is, so no Call-ID made of the suffix alone gets out.
    if (!id) return id;
    return *id + "@brivotui";
}

}  // namespace brivo::sip::pilha
