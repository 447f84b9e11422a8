#pragma once
// Um painel falso para os testes: servidor HTTP/1.1 (ou HTTPS, com um certificado feito na
// hora) em 127.0.0.1 numa porta efêmera. Por omissão joga o painel com estado (usuários,
// códigos, QR, tokens, perfil, contatos, histórico e registros de chamada); cada teste pode
// roteirizar respostas por método e caminho, e tudo o que chega fica no diário.

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brivo::teste {

struct RequisicaoRecebida {
    std::string metodo;
    std::string alvo;  // como veio na linha de requisição
    std::vector<std::pair<std::string, std::string>> cabecalhos;
    std::string corpo;
    std::uint64_t conexao = 0;  // 1, 2, … na ordem de aceitação

    /// Primeiro cabeçalho com esse nome (sem distinguir caixa).
    std::optional<std::string> cabecalho(std::string_view nome) const;
    std::string caminho() const;  // o alvo sem a consulta
    /// O valor do primeiro par da consulta com esse nome, decodificado (form-urlencoded).
    std::optional<std::string> consulta(std::string_view nome) const;
    nlohmann::ordered_json json() const;  // o corpo analisado (lança se não for JSON)
};

/// Segura respostas roteirizadas até o teste soltá-las: o teste age enquanto o cliente espera,
/// sem contar com o relógio. Depois de solta, deixa passar todas as que ainda chegarem. Quem a
/// usa a solta antes de o painel parar: as respostas presas acordam no fio dele.
class Comporta {
public:
    /// Bloqueia até `n` requisições terem chegado a ela; falso se não chegarem em 10 s.
    bool esperar_chegadas(std::size_t n = 1);
    void soltar();
    /// Do painel: anota uma chegada e guarda como acordá-la; falso se já está solta.
    bool reter(std::function<void()> acordar);

private:
    std::mutex trava_;
    std::condition_variable mudou_;
    std::size_t chegadas_ = 0;
    bool solta_ = false;
    std::vector<std::function<void()>> acordar_;
};

struct RespostaRoteirizada {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> cabecalhos;
    std::string corpo;
    std::chrono::milliseconds atraso_antes_dos_cabecalhos{0};
    /// Segura a resposta (antes dos cabeçalhos) até a comporta ser solta.
    std::shared_ptr<Comporta> comporta{};
    /// Manda os cabeçalhos (com o Content-Length do corpo inteiro) e metade do corpo, e cala.
    bool travar_apos_cabecalhos = false;
    /// Manda os cabeçalhos e os primeiros `bytes_antes_da_pausa` bytes do corpo, e o resto só
    /// quando esta comporta for solta (o teste observa o cliente no meio do corpo).
    std::shared_ptr<Comporta> pausa_no_corpo{};
    std::size_t bytes_antes_da_pausa = 0;
    /// Sem Content-Length: o corpo termina quando o painel fecha a conexão.
    bool sem_content_length = false;
    /// Fecha a conexão sem mandar nada.
    bool fechar_sem_resposta = false;
    /// Nunca responde; a conexão fica aberta até o servidor parar.
    bool calar = false;

    static RespostaRoteirizada json(int status, std::string corpo);
    static RespostaRoteirizada redirecionar(int status, std::string destino);
};

struct UsuarioFalso {
    std::string usuario;
    std::string senha;
    std::string email;
    std::string telefone;
    bool dois_fatores = false;
    nlohmann::ordered_json perfil;  // a resposta de /api/tui/me
};

class PainelFalso {
public:
    struct Opcoes {
        bool https = false;
    };

    PainelFalso();
    explicit PainelFalso(Opcoes opcoes);
    ~PainelFalso();
    PainelFalso(const PainelFalso&) = delete;
    PainelFalso& operator=(const PainelFalso&) = delete;

    std::uint16_t porta() const { return porta_; }
    /// "http://127.0.0.1:PORTA" ou "https://127.0.0.1:PORTA".
    std::string base_url() const;
    /// O certificado do servidor (autoassinado, IP 127.0.0.1 e DNS localhost), em PEM.
    const std::string& certificado_pem() const { return certificado_pem_; }

    /// A próxima requisição (ou as próximas `vezes`; -1 = sempre) com esse método e caminho
    /// recebe `resposta` em vez do comportamento com estado.
    void roteirizar(std::string metodo, std::string caminho, RespostaRoteirizada resposta, int vezes = 1);

    std::vector<RequisicaoRecebida> diario() const;
    std::vector<RequisicaoRecebida> recebidas(std::string_view metodo, std::string_view caminho) const;
    std::size_t conexoes_aceitas() const;

    // --- Estado do painel ---------------------------------------------------------------
    /// Usuários iniciais: "joana"/"s3nha" (sem segundo fator) e "duplo"/"s3nha" (com).
    void adicionar_usuario(UsuarioFalso usuario);
    void definir_perfil(const std::string& usuario, nlohmann::ordered_json perfil);
    static nlohmann::ordered_json perfil_padrao();
    /// O código de acesso enviado por e-mail/WhatsApp/SMS e o do autenticador.
    static constexpr std::string_view codigo_acesso = "123456789";
    static constexpr std::string_view codigo_2fa = "654321";
    /// Muda o estado de um QR gerado ("scanned", "approved", "expired", …). Um QR aprovado
    /// devolve tokens do usuário dado.
    void marcar_qr(const std::string& codigo, const std::string& status, const std::string& usuario = "joana");
    /// Tokens emitidos; um token revogado deixa de valer em /api/tui/me.
    std::vector<std::string> tokens_de_acesso() const;
    void definir_contatos(nlohmann::ordered_json contatos);
    nlohmann::ordered_json chamadas() const;

    struct Interno;

private:
    std::unique_ptr<Interno> eu_;
    std::uint16_t porta_ = 0;
    std::string certificado_pem_;
};

}  // namespace brivo::teste
