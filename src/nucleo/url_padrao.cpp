/*
 * Parses an absolute URL into a Url, normalizing it on the way, and turns a Url back into text.
 * analisar_url trims the input and gives it to a one-use state machine, Analisador, which reads it
 * byte by byte: rodar calls the function of the current state, which stores pieces, picks the next
 * state and may move the position back. The host goes through analisar_host; credentials, path,
 * query and fragment are percent-encoded as they are stored, so serializar only joins pieces. The
 * first error ends the parse.
 */
#include "nucleo/url_padrao.hpp"

#include "nucleo/url_padrao_interno.hpp"

#include <array>
#include <vector>

namespace brivo::nucleo {

namespace url_detalhe {
namespace {

// '%' is in no set, so escapes already in the input stay as they are. Bytes outside printable
// ASCII are encoded in every set, one by one: "é" in UTF-8 becomes %C3%A9.
bool codificar(unsigned char c, Conjunto conjunto) {
    if (c < 0x20 || c > 0x7E) return true;
    auto em = [c](std::string_view s) { return s.find(char(c)) != std::string_view::npos; };
    switch (conjunto) {
        case Conjunto::controle_c0: return false;
        case Conjunto::fragmento: return em(" \"<>`");
        case Conjunto::consulta: return em(" \"#<>");
        case Conjunto::consulta_especial: return em(" \"#<>'");
        case Conjunto::caminho: return em(" \"#<>?^`{}");
        case Conjunto::credencial: return em(" \"#<>?^`{}/:;=@[\\]|");
    }
    return false;
}

}  // namespace

void anexar_codificado(std::string& destino, unsigned char c, Conjunto conjunto) {
    if (codificar(c, conjunto)) anexar_percentual(destino, c);
    else destino += char(c);
}

std::string codificado(std::string_view texto, Conjunto conjunto) {
    std::string saida;
    for (unsigned char c : texto) anexar_codificado(saida, c, conjunto);
    return saida;
}

}  // namespace url_detalhe

namespace {

using namespace url_detalhe;

struct Especial {
    std::string_view esquema;
    int porta;  // -1: sem porta padrão
};
constexpr std::array<Especial, 6> especiais{{
    {"ftp", 21}, {"file", -1}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}}};

// The pointer goes into a constant table, so it stays valid; null means the scheme is not special.
const Especial* especial(std::string_view esquema) {
    for (const auto& e : especiais)
        if (e.esquema == esquema) return &e;
    return nullptr;
}

bool ponto_unico(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
bool ponto_duplo(std::string_view s) {
    if (s.size() < 2 || s.size() > 6) return false;
    const std::string m = minusculas_ascii(s);
    return m == ".." || m == ".%2e" || m == "%2e." || m == "%2e%2e";
}

// O "basic URL parser" sem URL base (§4.4): uma função por estado. Cada uma consome o ponto de
// código `c` (ou `fim`) da posição `p_`; voltar uma posição é `--p_`, como no texto do padrão.
class Analisador {
public:
    explicit Analisador(std::string entrada) : entrada_(std::move(entrada)) {}

    Resultado<Url, ErroUrl> rodar() {
        for (p_ = 0;; ++p_) {
            const int c = c_em(p_);
            if (auto erro = passo(c)) return falha(*erro);
            if (c == fim && p_ >= entrada_.size()) break;
        }
        if (estado_ == Estado::esquema_inicio || estado_ == Estado::esquema) return falha(ErroUrl::sem_esquema);
        // Segments are joined only now, because a ".." may remove one until the path ends. An
        // opaque path was written straight into url_.caminho.
        if (!url_.caminho_opaco)
            for (const auto& s : segmentos_) url_.caminho += "/" + s;
        return std::move(url_);
    }

private:
    enum class Estado {
        esquema_inicio, esquema, barras_autoridade_especial, ignorar_barras, caminho_ou_autoridade,
        autoridade, host, porta, arquivo, barra_arquivo, host_arquivo, caminho_inicio, caminho,
        caminho_opaco, consulta, fragmento
    };
    std::optional<ErroUrl> passo(int c) {
        switch (estado_) {
            case Estado::esquema_inicio: return esquema_inicio(c);
            case Estado::esquema: return esquema(c);
            case Estado::barras_autoridade_especial: return barras_autoridade_especial(c);
            case Estado::ignorar_barras: return ignorar_barras(c);
            case Estado::caminho_ou_autoridade: return caminho_ou_autoridade(c);
            case Estado::autoridade: return autoridade(c);
            case Estado::host: return host(c);
            case Estado::porta: return porta(c);
            case Estado::arquivo: return arquivo(c);
            case Estado::barra_arquivo: return barra_arquivo(c);
            case Estado::host_arquivo: return host_arquivo(c);
            case Estado::caminho_inicio: return caminho_inicio(c);
            case Estado::caminho: return caminho(c);
            case Estado::caminho_opaco: return caminho_opaco(c);
            case Estado::consulta: return consulta(c);
            case Estado::fragmento: return fragmento(c);
        }
        return std::nullopt;
    }

    int c_em(std::size_t i) const { return i < entrada_.size() ? (unsigned char)entrada_[i] : fim; }
    // Fim de autoridade, host ou porta: "/", "?", "#" e, nos esquemas especiais, "\".
    bool fim_de_autoridade(int c) const { return c == fim || c == '/' || c == '?' || c == '#' || (esp_ && c == '\\'); }

    void ir(Estado e) { estado_ = e; }
    // Leaves the current character to the next state, since rodar adds one again. p_ is never 0
    // here, because esquema_inicio consumes a letter or fails.
    void recuar_e_ir(Estado e) {
        --p_;
        estado_ = e;
    }
    void abrir_consulta() {
        // An empty string, unlike nullopt, records that the '?' was there, so "foo:a?" keeps it
        // when serialized.
        url_.consulta = std::string();
        ir(Estado::consulta);
    }
    void abrir_fragmento() {
        url_.fragmento = std::string();
        ir(Estado::fragmento);
    }
    std::optional<ErroUrl> fixar_host(bool opaco) {
        auto host = analisar_host(buffer_, opaco);
        if (!host) return host.erro();
        url_.host = std::move(*host);
        buffer_.clear();
        return std::nullopt;
    }
    // Drops the last segment for "..". In a file URL a drive letter standing alone stays, so the
    // path /C:/.. gives /C:/. On an empty path nothing happens.
    void encurtar() {
        if (esp_ && esp_->esquema == "file" && segmentos_.size() == 1 && segmentos_[0].size() == 2 &&
            alfa((unsigned char)segmentos_[0][0]) && segmentos_[0][1] == ':')
            return;
        if (!segmentos_.empty()) segmentos_.pop_back();
    }

    std::optional<ErroUrl> esquema_inicio(int c) {
        if (!alfa(c)) return ErroUrl::sem_esquema;
        buffer_ += minuscula_ascii(char(c));
        ir(Estado::esquema);
        return std::nullopt;
    }

    std::optional<ErroUrl> esquema(int c) {
        if (alfa(c) || digito(c) || c == '+' || c == '-' || c == '.') {
            buffer_ += minuscula_ascii(char(c));
            return std::nullopt;
        }
        if (c != ':') return ErroUrl::sem_esquema;
        url_.esquema = std::move(buffer_);
        buffer_.clear();
        esp_ = especial(url_.esquema);
        if (esp_ && esp_->esquema == "file") {
            ir(Estado::arquivo);
        } else if (esp_) {
            ir(Estado::barras_autoridade_especial);
        } else if (c_em(p_ + 1) == '/') {
            ir(Estado::caminho_ou_autoridade);
            ++p_;
        } else {
            url_.caminho_opaco = true;
            ir(Estado::caminho_opaco);
        }
        return std::nullopt;
    }

    std::optional<ErroUrl> barras_autoridade_especial(int c) {
        if (c == '/' && c_em(p_ + 1) == '/') {
            ++p_;
            ir(Estado::ignorar_barras);
        } else {
            recuar_e_ir(Estado::ignorar_barras);
        }
        return std::nullopt;
    }

    std::optional<ErroUrl> ignorar_barras(int c) {
        if (c != '/' && c != '\\') recuar_e_ir(Estado::autoridade);
        return std::nullopt;
    }

    std::optional<ErroUrl> caminho_ou_autoridade(int c) {
        if (c == '/') ir(Estado::autoridade);
        else recuar_e_ir(Estado::caminho);
        return std::nullopt;
    }

    // Collects text until it is known whether it was credentials. An '@' turns the buffer into
    // user and password; the end of the authority rewinds, so that host reads the text since the
    // last '@' again.
    std::optional<ErroUrl> autoridade(int c) {
        if (c == '@') {
            // The '@' seen earlier turns out to be part of the credentials: "a@b@c" gives user
            // a%40b and host c.
            if (arroba_) buffer_.insert(0, "%40");
            arroba_ = true;
            for (char b : buffer_) {
                // Only the first ':' separates; later ones go into the password as %3A.
                if (b == ':' && !senha_vista_) {
                    senha_vista_ = true;
                    continue;
                }
                anexar_codificado(senha_vista_ ? url_.senha : url_.usuario, (unsigned char)b, Conjunto::credencial);
            }
            buffer_.clear();
        } else if (fim_de_autoridade(c)) {
            if (arroba_ && buffer_.empty()) return ErroUrl::credencial_sem_host;
            // Goes to one before the first buffered character, since the loop adds one. The buffer
            // holds raw input here, so its size is the distance to go back.
            p_ -= buffer_.size() + 1;
            buffer_.clear();
            ir(Estado::host);
        } else {
            buffer_ += char(c);
        }
        return std::nullopt;
    }

    std::optional<ErroUrl> host(int c) {
        // Within brackets ':' belongs to an IPv6 address, as in [::1]:80.
        if (c == ':' && !dentro_colchetes_) {
            if (buffer_.empty()) return ErroUrl::host_invalido;
            if (auto erro = fixar_host(esp_ == nullptr)) return erro;
            ir(Estado::porta);
        } else if (fim_de_autoridade(c)) {
            if (esp_ && buffer_.empty()) return ErroUrl::host_invalido;
            if (auto erro = fixar_host(esp_ == nullptr)) return erro;
            recuar_e_ir(Estado::caminho_inicio);
        } else {
            if (c == '[') dentro_colchetes_ = true;
            if (c == ']') dentro_colchetes_ = false;
            buffer_ += char(c);
        }
        return std::nullopt;
    }

    std::optional<ErroUrl> porta(int c) {
        if (digito(c)) {
            porta_ = porta_ * 10 + unsigned(c - '0');
            // Checked at each digit, so porta_ cannot overflow however many digits follow.
            if (porta_ > 65535) return ErroUrl::porta_invalida;
            tem_porta_ = true;
        } else if (fim_de_autoridade(c)) {
            // A default port is dropped, so https with 443 gives the same Url as https with no
            // port. A ':' without digits also leaves the port unset, while ":0" is kept as port 0.
            if (tem_porta_ && (!esp_ || esp_->porta != int(porta_))) url_.porta = std::uint16_t(porta_);
            recuar_e_ir(Estado::caminho_inicio);
        } else {
            return ErroUrl::porta_invalida;
        }
        return std::nullopt;
    }

    std::optional<ErroUrl> arquivo(int c) {
        url_.host = std::string();
        if (c == '/' || c == '\\') ir(Estado::barra_arquivo);
        else recuar_e_ir(Estado::caminho);
        return std::nullopt;
    }

    std::optional<ErroUrl> barra_arquivo(int c) {
        if (c == '/' || c == '\\') ir(Estado::host_arquivo);
        else recuar_e_ir(Estado::caminho);
        return std::nullopt;
    }

    std::optional<ErroUrl> host_arquivo(int c) {
        if (c != fim && c != '/' && c != '\\' && c != '?' && c != '#') {
            buffer_ += char(c);
            return std::nullopt;
        }
        if (!buffer_.empty()) {
            if (auto erro = fixar_host(false)) return erro;
            if (url_.host == "localhost") url_.host = std::string();
        }
        recuar_e_ir(Estado::caminho_inicio);
        return std::nullopt;
    }

    std::optional<ErroUrl> caminho_inicio(int c) {
        if (esp_) {
            ir(Estado::caminho);
            // A special URL gets a path even when none is written: the character is left to
            // caminho, which at the end of the input adds an empty segment and so yields "/".
            if (c != '/' && c != '\\') --p_;
        } else if (c == '?') {
            abrir_consulta();
        } else if (c == '#') {
            abrir_fragmento();
        } else if (c != fim) {
            ir(Estado::caminho);
            if (c != '/') --p_;
        }
        return std::nullopt;
    }

    std::optional<ErroUrl> caminho(int c) {
        const bool barra = c == '/' || (esp_ && c == '\\');
        if (c != fim && !barra && c != '?' && c != '#') {
            anexar_codificado(buffer_, (unsigned char)c, Conjunto::caminho);
            return std::nullopt;
        }
        // A ".." or "." that ends the path leaves a trailing slash, by way of an empty segment:
        // /a/b/.. gives /a/, and so does /a/. itself. Followed by a '/', neither adds a segment.
        if (ponto_duplo(buffer_)) {
            encurtar();
            if (!barra) segmentos_.emplace_back();
        } else if (ponto_unico(buffer_) && !barra) {
            segmentos_.emplace_back();
        } else if (!ponto_unico(buffer_)) {
            segmentos_.push_back(std::move(buffer_));
        }
        buffer_.clear();
        if (c == '?') abrir_consulta();
        else if (c == '#') abrir_fragmento();
        return std::nullopt;
    }

    std::optional<ErroUrl> caminho_opaco(int c) {
        if (c == '?') abrir_consulta();
        else if (c == '#') abrir_fragmento();
        else if (c != fim) anexar_codificado(url_.caminho, (unsigned char)c, Conjunto::controle_c0);
        return std::nullopt;
    }

    std::optional<ErroUrl> consulta(int c) {
        if (c == '#') abrir_fragmento();
        else if (c != fim)
            anexar_codificado(*url_.consulta, (unsigned char)c, esp_ ? Conjunto::consulta_especial : Conjunto::consulta);
        return std::nullopt;
    }

    std::optional<ErroUrl> fragmento(int c) {
        if (c != fim) anexar_codificado(*url_.fragmento, (unsigned char)c, Conjunto::fragmento);
        return std::nullopt;
    }

    std::string entrada_;
    std::size_t p_ = 0;
    Estado estado_ = Estado::esquema_inicio;
    Url url_;
    // Null for a scheme outside `especiais`; set by esquema, before any state that depends on it
    // runs.
    const Especial* esp_ = nullptr;
    std::vector<std::string> segmentos_;
    // Shared by the states. esquema_inicio passes its first letter to esquema in it; after that,
    // each state that fills it leaves it empty for the next.
    std::string buffer_;
    bool arroba_ = false;
    bool dentro_colchetes_ = false;
    bool senha_vista_ = false;
    bool tem_porta_ = false;
    unsigned porta_ = 0;
};

}  // namespace

// One pass only: "%2541" becomes "%41", not "A". A '%' without two hexadecimal digits after it
// stays as text, and the result may hold any byte, NUL included.
std::string decodificar_percentual(std::string_view texto) {
    std::string saida;
    saida.reserve(texto.size());
    for (std::size_t i = 0; i < texto.size(); ++i) {
        if (texto[i] == '%' && i + 2 < texto.size() && hexa((unsigned char)texto[i + 1]) &&
            hexa((unsigned char)texto[i + 2])) {
            saida += char(valor_hexa(texto[i + 1]) * 16 + valor_hexa(texto[i + 2]));
            i += 2;
        } else {
            saida += texto[i];
        }
    }
    return saida;
}

// The length limit applies to the raw input, before anything is copied; encoding can make the
// result longer. The cast in the trim keeps UTF-8 bytes, which would be negative in a signed char,
// from counting as blanks.
Resultado<Url, ErroUrl> analisar_url(std::string_view bruto) {
    if (bruto.size() > tamanho_maximo_url) return falha(ErroUrl::longa_demais);
    // Sem espaços nem controles C0 nas pontas; tabulações e quebras de linha somem em qualquer lugar.
    bruto = aparar_se(bruto, [](char c) { return (unsigned char)c <= 0x20; });
    std::string entrada;
    entrada.reserve(bruto.size());
    for (char c : bruto)
        if (c != '\t' && c != '\n' && c != '\r') entrada += c;
    return Analisador(std::move(entrada)).rodar();
}

std::string Url::serializar() const {
    std::string saida = esquema + ":";
    if (host) {
        saida += "//";
        if (!usuario.empty() || !senha.empty()) {
            saida += usuario;
            if (!senha.empty()) saida += ":" + senha;
            saida += "@";
        }
        saida += *host;
        if (porta) saida += ":" + std::to_string(*porta);
    } else if (!caminho_opaco && caminho.size() > 1 && caminho.rfind("//", 0) == 0) {
        // Without a host, a path such as "//x" would be read back as host x; "/." prevents that
        // and disappears again when parsed.
        saida += "/.";
    }
    saida += caminho;
    if (consulta) saida += "?" + *consulta;
    if (fragmento) saida += "#" + *fragmento;
    return saida;
}

}  // namespace brivo::nucleo
