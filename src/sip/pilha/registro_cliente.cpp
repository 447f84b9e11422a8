#include "sip/pilha/registro_cliente.hpp"

#include "diagnostico/log.hpp"

namespace brivo::sip::pilha {

namespace {
/// Desafios respondidos por REGISTER: o primeiro e, no máximo, mais dois com stale=true.
constexpr int kMaxRespostasDigest = 3;

bool algum_stale(const Mensagem& r) {
    for (auto nome : {"WWW-Authenticate", "Proxy-Authenticate"})
        for (auto v : r.valores(nome)) {
            auto d = analisar_desafio(v);
            if (d.ok() && d->stale) return true;
        }
    return false;
}
}  // namespace

ClienteRegistro::ClienteRegistro(std::shared_ptr<Endpoint> endpoint, CredencialDigest credencial)
    : endpoint_(std::move(endpoint)), autenticador_(std::move(credencial)) {}

Mensagem ClienteRegistro::montar(const UriSip& registro, std::uint32_t expira) {
    auto aor = "<" + escrever(registro) + ">";
    auto m = Mensagem::nova_requisicao("REGISTER", escrever(registro));
    m.adicionar("Max-Forwards", "70");
    m.adicionar("From", aor + ";tag=" + tag_);
    m.adicionar("To", aor);
    m.adicionar("Call-ID", call_id_);
    // RFC 3261 §10.2.4: o CSeq cresce a cada REGISTER do mesmo Call-ID, retentativas incluídas.
    m.adicionar("CSeq", std::to_string(++cseq_) + " REGISTER");
    if (contato_) m.adicionar("Contact", "<" + escrever(*contato_) + ">");
    m.adicionar("Expires", std::to_string(expira));
    m.adicionar("User-Agent", endpoint_->opcoes().user_agent);
    if (!endpoint_->opcoes().allow.empty()) {
        std::string allow;
        for (auto& a : endpoint_->opcoes().allow) allow += (allow.empty() ? "" : ", ") + a;
        m.adicionar("Allow", allow);
    }
    return m;
}

asio::awaitable<nucleo::Resultado<Mensagem, ErroSip>> ClienteRegistro::registrar(
    const UriSip& registro, std::uint32_t expira) {
    // O Call-ID e a tag do From valem para todos os REGISTER deste objeto; são sorteados no
    // primeiro, que falha se a fonte aleatória falhar.
    if (call_id_.empty()) {
        auto id = endpoint_->novo_call_id();
        auto tag = endpoint_->nova_tag();
        if (!id || !tag)
            co_return nucleo::falha(ErroSip{TipoErroSip::transacao, id ? tag.erro() : id.erro(), "REGISTER"});
        call_id_ = std::move(*id);
        tag_ = std::move(*tag);
    }
    std::vector<Cabecalho> autorizacao;
    for (int respostas_digest = 0;;) {
        auto req = montar(registro, expira);
        for (auto& c : autorizacao) req.adicionar(c.nome, c.valor);
        auto transacao = endpoint_->enviar(std::move(req));
        auto r = co_await transacao->resposta_final();
        if (!r.ok()) co_return r;
        if (auto pub = endereco_publico_da_resposta(*r)) publico_ = pub;
        if (r->status != 401 && r->status != 407) co_return r;
        // Um desafio já respondido que volta sem stale=true é recusa da senha (RFC 2617 §3.2.1).
        if (respostas_digest >= kMaxRespostasDigest || (respostas_digest > 0 && !algum_stale(*r)))
            co_return r;
        auto cabecalhos = autenticador_.responder_desafios(*r, "REGISTER", escrever(registro));
        if (!cabecalhos.ok()) {
            LOG_WARN("pilha_sip", "[sip] desafio digest sem resposta possível: {}",
                     descrever(cabecalhos.erro()));
            co_return r;
        }
        autorizacao = std::move(*cabecalhos);
        ++respostas_digest;
    }
}

}  // namespace brivo::sip::pilha
