#include "sip/pilha/registro_cliente.hpp"

#include "diagnostico/log.hpp"

#include <asio/this_coro.hpp>

namespace brivo::sip::pilha {

ClienteRegistro::ClienteRegistro(std::shared_ptr<Endpoint> endpoint, CredencialDigest credencial)
    : endpoint_(std::move(endpoint)), credenciais_(std::move(credencial)) {
    // A central quase sempre desafia o primeiro REGISTER, e pode pedir SHA-256: a libgcrypt se
    // inicia aqui, antes de ele sair, e não entre o 401 e a resposta (num processo novo, cerca de
    // 1 ms). Só a primeira vez custa; o mesmo tempo que a resposta ao desafio gastaria na thread
    // do runtime.
    preparar_resumos();
}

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
    if (pendente_) {
        // RFC 3261 §10.2: um REGISTER só depois que o anterior do mesmo Call-ID terminou. A
        // espera dele venceu o prazo de quem chama: damos a transação por vencida e a
        // encerramos (para de retransmitir; resposta tardia é de ninguém), em vez de esperar
        // o Timer F inteiro antes do REGISTER novo.
        pendente_->encerrar();
        pendente_.reset();
    }
    credenciais_.nova_rodada();
    const auto uri = escrever(registro);
    for (;;) {
        auto req = montar(registro, expira);
        auto autorizacoes = credenciais_.autorizacoes("REGISTER", uri);
        if (!autorizacoes)
            co_return nucleo::falha(ErroSip{TipoErroSip::transacao, std::string(descrever(autorizacoes.erro())), "REGISTER"});
        for (auto& c : *autorizacoes) req.adicionar(std::move(c.nome), std::move(c.valor));
        pendente_ = endpoint_->enviar(std::move(req));
        auto transacao = pendente_;
        auto r = co_await transacao->resposta_final();
        // Espera cancelada (o prazo de quem chama): a transação segue viva, e a próxima
        // chamada a encerra antes do REGISTER novo.
        auto cancelamento = co_await asio::this_coro::cancellation_state;
        if (cancelamento.cancelled() != asio::cancellation_type::none) co_return r;
        pendente_.reset();
        if (!r.ok()) co_return r;
        if (auto pub = endereco_publico_da_resposta(*r)) publico_ = pub;
        if (r->status != 401 && r->status != 407) co_return r;
        auto decisao = credenciais_.absorver(*r);
        if (decisao == DecisaoDesafio::sem_resposta)
            LOG_WARN("pilha_sip", "[sip] desafio digest sem resposta possível: {}",
                     descrever(credenciais_.ultimo_erro().value_or(ErroDigest::sem_desafio)));
        if (decisao != DecisaoDesafio::repetir) co_return r;
    }
}

}  // namespace brivo::sip::pilha
